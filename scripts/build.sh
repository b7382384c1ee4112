#!/usr/bin/env bash
# Configures (once, with any meson setup options given) and builds the
# project in ${BUILD_DIR:-build}.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$tarnwick_root"
tarnwick_configure "${BUILD_DIR:-build}" "$@"
ninja -C "${BUILD_DIR:-build}"
