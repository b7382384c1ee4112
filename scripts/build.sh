#!/usr/bin/env bash
# Configures (once) and builds the project in build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
[ -f "$build_dir/build.ninja" ] || meson setup "$build_dir" "$@"
ninja -C "$build_dir"
