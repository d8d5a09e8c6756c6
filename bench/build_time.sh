#!/usr/bin/env bash
# Clean build time: configures and builds the whole tree in a temporary folder with ccache off, then prints the
# wall and CPU time (user+sys of every compiler and linker), the slowest translation units, how many objects parse
# nlohmann/json.hpp and the record header, and the time and objects to rebuild after touching each of TOUCH (the
# record header every record type includes, and one typical source of each kind), each beside the clean build.
# Slow (a whole build), so `make bench` does not run it; run it after `make build` has installed what the build
# needs.
#   bench/build_time.sh            # JOBS=$(nproc), the folder is removed at the end
#   JOBS=8 KEEP=1 bench/build_time.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
read -r -a touched <<<"${TOUCH:-src/types/json/record.hpp src/rest_api/flow_jobs.cpp src/types/flow_records.cpp}"
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-build-time.XXXXXX")
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$dir"' EXIT
export CCACHE_DISABLE=1

# Runs "$@" and sets wall/cpu (seconds) from the children's resource use.
timed() {
  local out
  out=$(mktemp)
  /usr/bin/time -f '%e %U %S' -o "$out" "$@" >/dev/null
  read -r wall user sys <"$out"
  rm -f "$out"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
}

echo "folder: $dir, jobs: $jobs, cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
timed cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "configure: ${wall} s wall"
timed cmake --build "$dir" -j "$jobs"
clean_wall=$wall clean_cpu=$cpu
objects=$(ninja -C "$dir" -t targets all | grep -c '\.o: ' || true)
echo "clean build: ${wall} s wall, ${cpu} s CPU ($(awk -v c="$cpu" 'BEGIN { printf "%.1f", c / 60 }') CPU-minutes), $objects objects"
awk -v c="$cpu" 'BEGIN { printf "  CPU / 8 cores: %.1f min (the wall time of a quiet 8-core machine, before the link tail)\n", c / 480 }'

# The objects whose recorded dependencies name a header.
parsing() {
  ninja -C "$dir" -t deps | awk -v h="$1" '/^[^ ].*\.o: / { o = $1 } $1 ~ h"$" && o { n[o] = 1 } END { print length(n) }'
}
echo "objects that parse nlohmann/json.hpp: $(parsing 'nlohmann/json\\.hpp') of $objects"
echo "objects that parse types/json/record.hpp: $(parsing 'types/json/record\\.hpp') of $objects"

echo "slowest translation units (s, wall per unit under this load):"
awk 'NR > 1 && $4 ~ /\.o$/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" | sort -rn | head -15
echo "slowest other steps (links, front end; s):"
awk 'NR > 1 && $4 !~ /\.o$/ && $4 !~ /\.cmake$|^\// { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" |
  sort -rn | head -5

for source in "${touched[@]}"; do
  touch "$source"
  steps=$(ninja -C "$dir" -n | grep -c -E 'Linking|Building' || true)
  links=$(ninja -C "$dir" -n | grep -c 'Linking CXX executable' || true)
  compiled=$(ninja -C "$dir" -n | grep -c 'Building' || true)
  timed cmake --build "$dir" -j "$jobs"
  echo "after touching $source: ${wall} s wall, ${cpu} s CPU, $compiled of $objects objects compiled, $steps steps," \
    "$links executables relinked (clean build: ${clean_wall} s wall, ${clean_cpu} s CPU)"
done
