SUMMARY = "GStreamer tarnwick element: integer rate conversion of mono S16LE audio"
DESCRIPTION = "Converts mono S16LE audio between 8000, 16000 and 32000 Hz \
with integer arithmetic only."
SECTION = "multimedia"
LICENSE = "CLOSED"

PV = "1.0.0.1"

# The release tarball that packaging/release-tarball.sh makes, put in the
# files/ folder beside this recipe. Local files need no checksum. To build a
# working tree instead, use externalsrc (see docs/board-builds.md).
SRC_URI = "file://gst-plugins-tarnwick-${PV}.tar.gz"
# Sources are unpacked into UNPACKDIR from Yocto 5.1 on, into WORKDIR before.
S = "${@d.getVar('UNPACKDIR') or d.getVar('WORKDIR')}/gst-plugins-tarnwick-${PV}"

DEPENDS = "glib-2.0 gstreamer1.0 gstreamer1.0-plugins-base"

inherit meson pkgconfig

# The tests, the example program and the benchmark are for the project's
# own CI, not for the image.
EXTRA_OEMESON = "-Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled"

# A plugin is loaded by GStreamer, not linked against: the .so belongs in
# the main package, not in -dev.
FILES:${PN} = "${libdir}/gstreamer-1.0/libgsttarnwick.so"
