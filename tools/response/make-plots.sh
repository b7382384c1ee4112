#!/bin/sh
# Regenerates the response report from the plugin of a build folder:
# measures tarnwick and audioresample with sine sweeps, draws one PNG per
# conversion and tabulates the delays, into BUILD/response/; then checks
# the figures' sanity (tools/docfigures.py --sanity) and, with
# TARNWICK_WRITE_DOCS=1 (as every writer of the docs), copies them into
# docs/response/.
#
#   TARNWICK_WRITE_DOCS=1 tools/response/make-plots.sh
#
# The build folder is ${BUILD_DIR:-build} at the top of the project; it is
# set up and built when needed. tools/response/deps.sh installs what this needs.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
tools="$root/tools/response"
docs="$build/response"
# Debian's interpreter, for Debian's python3-gi, numpy and matplotlib.
python=/usr/bin/python3

if ! $python -c "import gi, numpy, matplotlib" 2>/dev/null; then
  echo "make-plots: Python modules missing; run tools/response/deps.sh" >&2
  exit 1
fi
tarnwick_root=$root
. "$root/scripts/lib.sh"
tarnwick_configure "$build"
ninja -C "$build"

export GST_PLUGIN_PATH_1_0="$build/src"
export GST_REGISTRY_1_0="$build/response-registry.bin"
mkdir -p "$docs"
$python "$tools/measure.py" "$docs/response.csv"
$python "$tools/plot.py" "$docs/response.csv" "$docs"
$python "$tools/delays.py" "$docs/response.csv" "$docs/delays.md"
$python "$root/tools/docfigures.py" --sanity "$docs/response.csv" "$docs/delays.md"
if [ "${TARNWICK_WRITE_DOCS:-}" = 1 ]; then
  cp "$docs"/*.png "$docs/response.csv" "$docs/delays.md" "$root/docs/response/"
  docs="$root/docs/response"
fi
echo "make-plots: the report is in $docs" >&2
