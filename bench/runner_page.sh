#!/usr/bin/env bash
# The live runner page: run events of a 200-node and a 2,000-node flow applied to the store and canvas, against plain Maps.
set -euo pipefail
cd "$(dirname "$0")/../ui"
exec npx --no-install vite-node bench/runner_events.ts
