#!/usr/bin/env bash
# Installs what is missing, builds, runs the whole test suite, and checks
# the libraries the plugin needs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
meson test -C "${BUILD_DIR:-build}" --print-errorlogs
# The plugin brings no C++ runtime into the processes that load it.
cross/check-needed.sh "${BUILD_DIR:-build}/src/libgsttarnwick.so"
