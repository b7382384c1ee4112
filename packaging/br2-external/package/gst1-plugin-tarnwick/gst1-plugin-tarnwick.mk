################################################################################
#
# gst1-plugin-tarnwick
#
################################################################################

GST1_PLUGIN_TARNWICK_VERSION = 1.0.0.1
# This br2-external tree is packaging/br2-external in the project's source
# tree, and the package builds that tree (no download, so no hash to check).
GST1_PLUGIN_TARNWICK_SITE = $(BR2_EXTERNAL_TARNWICK_PATH)/../..
GST1_PLUGIN_TARNWICK_SITE_METHOD = local
# In-tree build folders (build/, build-cross/, ...) are not sources.
GST1_PLUGIN_TARNWICK_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude='/build*/'
GST1_PLUGIN_TARNWICK_LICENSE = PROPRIETARY
GST1_PLUGIN_TARNWICK_LICENSE_FILES = LICENSE
# legal-info keeps the licence and the manifest entry, never the sources.
GST1_PLUGIN_TARNWICK_REDISTRIBUTE = NO
GST1_PLUGIN_TARNWICK_DEPENDENCIES = host-pkgconf libglib2 gstreamer1
GST1_PLUGIN_TARNWICK_CONF_OPTS = \
	-Dtests=disabled \
	-Dexamples=disabled \
	-Dbenchmarks=disabled

# Everything the package puts on the target. The install step fails if one
# is missing, and packaging/check.sh fails if the build installs anything
# else.
GST1_PLUGIN_TARNWICK_TARGET_FILES = usr/lib/gstreamer-1.0/libgsttarnwick.so

define GST1_PLUGIN_TARNWICK_CHECK_TARGET_FILES
	$(foreach f,$(GST1_PLUGIN_TARNWICK_TARGET_FILES),\
		test -f $(TARGET_DIR)/$(f)$(sep))
endef
GST1_PLUGIN_TARNWICK_POST_INSTALL_TARGET_HOOKS += GST1_PLUGIN_TARNWICK_CHECK_TARGET_FILES

$(eval $(meson-package))
