#!/usr/bin/env bash
# The main job: builds the plugin and the example application, then converts
# a 16000 Hz mono WAV to 32000 Hz through them, uninstalled.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh >/dev/null
exec examples/demo.sh
