#!/usr/bin/env bash
# The main job: builds the plugin and converts a 16000 Hz mono WAV to
# 32000 Hz through it, uninstalled.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh >/dev/null
build_dir=$(realpath "${BUILD_DIR:-build}")
out_dir=${OUT_DIR:-$build_dir/demo}
mkdir -p "$out_dir"
input=$out_dir/tone-16000.wav
output=$out_dir/tone-32000.wav

# Two seconds of a 440 Hz tone, 16000 Hz mono S16LE.
gst-launch-1.0 -q audiotestsrc num-buffers=100 samplesperbuffer=320 freq=440 \
  ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! wavenc \
  ! filesink location="$input"

GST_PLUGIN_PATH="$build_dir/src" gst-launch-1.0 -q filesrc location="$input" \
  ! wavparse ! tarnwick ! audio/x-raw,rate=32000 ! wavenc \
  ! filesink location="$output"

echo "Converted $input"
echo "       to $output ($(stat -c %s "$output") bytes, 32000 Hz mono)"
