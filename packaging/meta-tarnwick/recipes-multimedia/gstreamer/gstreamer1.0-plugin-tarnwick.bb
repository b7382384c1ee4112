SUMMARY = "GStreamer tarnwick element: integer rate conversion of mono S16LE audio"
DESCRIPTION = "Converts mono S16LE audio between 8000, 16000 and 32000 Hz \
with integer arithmetic only."
HOMEPAGE = "https://tarnwick.example.org/"
SECTION = "multimedia"
LICENSE = "Proprietary"
LIC_FILES_CHKSUM = "file://LICENSE;md5=02af0a3de2750d33990751570dc6f521"
# The terms are the project's own: no generic text to point at.
NO_GENERIC_LICENSE[Proprietary] = "LICENSE"

PV = "1.0.0.1"

# The sources: by default the project's source tree this layer lives in
# (packaging/meta-tarnwick), the files the plugin's build reads, copied
# into the work folder as local files (their checksums are tracked, so a
# change rebuilds). TARNWICK_SRCDIR names another checkout. With
# TARNWICK_RELEASE_TARBALL set to a tarball's path (one that
# packaging/release-tarball.sh makes), that is built instead.
TARNWICK_LAYER_TREE := "${@os.path.normpath(os.path.join(d.getVar('THISDIR'), '../../../..'))}"
TARNWICK_SRCDIR ?= "${TARNWICK_LAYER_TREE}"
TARNWICK_RELEASE_TARBALL ?= ""
FILESEXTRAPATHS:prepend := "${TARNWICK_SRCDIR}:"
TARNWICK_TREE_SRC_URI = "file://meson.build;subdir=gst-plugins-tarnwick-${PV} file://meson_options.txt;subdir=gst-plugins-tarnwick-${PV} file://LICENSE;subdir=gst-plugins-tarnwick-${PV} file://src;subdir=gst-plugins-tarnwick-${PV}"
SRC_URI = "${@oe.utils.conditional('TARNWICK_RELEASE_TARBALL', '', d.getVar('TARNWICK_TREE_SRC_URI'), 'file://' + d.getVar('TARNWICK_RELEASE_TARBALL'), d)}"
# Sources are unpacked into UNPACKDIR from Yocto 5.1 on, into WORKDIR before;
# the tarball's top folder and the tree's subdir have the same name.
S = "${@d.getVar('UNPACKDIR') or d.getVar('WORKDIR')}/gst-plugins-tarnwick-${PV}"

DEPENDS = "glib-2.0 gstreamer1.0"

inherit meson pkgconfig

# The tests, the example program and the benchmark are for the project's
# own CI, not for the image.
EXTRA_OEMESON = "-Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled"

# A plugin is loaded by GStreamer, not linked against: the .so belongs in
# the main package, not in -dev.
FILES:${PN} = "${libdir}/gstreamer-1.0/libgsttarnwick.so"
