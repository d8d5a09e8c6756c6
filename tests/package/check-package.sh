#!/usr/bin/env bash
# The built package in a fresh Debian 12 root: it installs with its dependencies, answers --version, starts under a
# virtual X server with the stand-ins and reaches the window's first screen and the local HTTP API, and its purge
# leaves nothing of it in /usr. Run after `make package`.
# usage: tests/package/check-package.sh [PACKAGE.deb]     (default: the one in build-package/packages/)
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=${1:-$(find build-package/packages -maxdepth 1 -name "*.deb" 2>/dev/null | sort | head -n 1)}
if [[ -z $deb || ! -f $deb ]]; then
  echo "check-package: no package; run make package first" >&2
  exit 1
fi
started=$(date +%s)

# The root reaches the host's loopback: apt there installs the package from a one-package archive served here.
archive=$(mktemp -d)
server=
finish() {
  [[ -z $server ]] || kill "$server" 2>/dev/null || true
  rm -rf "$archive"
}
trap finish EXIT
cp "$deb" "$archive/"
(cd "$archive" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
python3 - "$archive" >"$archive/port" <<'PY' &
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [[ -s $archive/port ]] && break; sleep 0.05; done
port=$(cat "$archive/port")

scripts/in-debian-root --fresh 12 tests/package/in-root.sh "http://127.0.0.1:$port" "$(dpkg-deb -f "$deb" Package)"
echo "check-package: passed in $(($(date +%s) - started)) s"
