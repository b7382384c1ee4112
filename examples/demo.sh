#!/bin/sh
# Demo: makes a 16000 Hz mono WAV file, converts it to 32000 Hz with
# tarnwick-convert and the plugin of a build folder, and says where the
# result is. Run it after building:
#
#   scripts/build.sh && examples/demo.sh      (the build in ${BUILD_DIR:-build})
#
# Needs gst-launch-1.0 (gstreamer1.0-tools) and wavenc
# (gstreamer1.0-plugins-good) for the tone.
set -eu

build=${BUILD_DIR:-build}
convert="$build/convert/tarnwick-convert"
if [ ! -x "$convert" ] || [ ! -f "$build/src/libgsttarnwick.so" ]; then
  echo "demo: no tarnwick-convert or plugin in '$build'; build first:" >&2
  echo "  meson setup $build && ninja -C $build" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
convert="$build/convert/tarnwick-convert"

out="$build/demo"
mkdir -p "$out"
# Three seconds of a 440 Hz tone at 16000 Hz, mono S16LE.
gst-launch-1.0 -q audiotestsrc num-buffers=30 samplesperbuffer=1600 freq=440 \
  ! audio/x-raw,format=S16LE,rate=16000,channels=1 \
  ! wavenc ! filesink location="$out/tone-16000.wav"

# The plugin of the build, for the conversion.
GST_PLUGIN_PATH="$build/src${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  "$convert" "$out/tone-16000.wav" "$out/tone-32000.wav" 32000
echo "demo: input  $out/tone-16000.wav (16000 Hz)"
echo "demo: output $out/tone-32000.wav (32000 Hz)"
