#!/usr/bin/env bash
# Start time, first contentful paint and idle memory of corvane-app against a bare GTK + WebKitGTK window
# (bench/startup/measure.py), RUNS interleaved starts of each (8 by default).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
exec scripts/with-test-env python3 bench/startup/measure.py "$build" "${RUNS:-8}"
