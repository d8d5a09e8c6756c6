#!/usr/bin/env bash
# The Runs list: a burst of run-notification records applied to 1,000 rows, against a plain Map.
set -euo pipefail
cd "$(dirname "$0")/../ui"
exec npx --no-install vite-node bench/runs_live_patch.ts
