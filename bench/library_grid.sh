#!/usr/bin/env bash
# The media library in the real window with 10,000 files: listing through the bridge and first grid paint.
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
exec scripts/with-test-env python3 bench/library/grid_paint.py "$build"
