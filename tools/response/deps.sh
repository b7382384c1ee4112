#!/bin/sh
# Installs the Debian packages the example application and the response
# report need, those that are missing only.
#
#   tools/response/deps.sh [examples|response|all]
#
# examples: running tarnwick-convert, its tests and the demo (wavparse and
#           wavenc, gst-launch-1.0 to make test files).
# response: measuring and plotting with tools/response/make-plots.sh
#           (GStreamer from Python, numpy, matplotlib).
# all (the default): both.
set -eu

examples="gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good"
response="$examples python3 python3-gi gir1.2-gstreamer-1.0
  gir1.2-gst-plugins-base-1.0 python3-numpy python3-matplotlib"

case ${1:-all} in
  examples) wanted=$examples ;;
  response|all) wanted=$response ;;
  *) echo "usage: $0 [examples|response|all]" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null \
      | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  echo "deps: all installed"
  exit 0
fi
echo "deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
