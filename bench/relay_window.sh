#!/usr/bin/env bash
# Run events into the real window against a curl read of the same stand-in stream (bench/relay_window/measure.py).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
exec scripts/with-test-env python3 bench/relay_window/measure.py "$build" "${RUNS:-10}"
