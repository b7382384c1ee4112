#!/bin/sh
# Installs the Debian packages the response report needs (GStreamer from
# Python, numpy, matplotlib) besides the build's, those that are missing only.
set -eu
exec "$(dirname "$0")/../../scripts/deps.sh" python3 python3-gi \
  gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0 python3-numpy \
  python3-matplotlib
