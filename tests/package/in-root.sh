#!/usr/bin/env bash
# Inside a fresh Debian root (tests/package/check-package.sh): installs the package from the archive at $1 with its
# dependencies alone, runs it, purges it and looks for anything of it left in /usr.
# usage: in-root.sh ARCHIVE_URL PACKAGE
set -euo pipefail
archive=$1
package=$2
export DEBIAN_FRONTEND=noninteractive
quiet() { "$@" >/tmp/step.log 2>&1 || { cat /tmp/step.log >&2; return 1; }; }

echo "deb [trusted=yes] $archive ./" >/etc/apt/sources.list.d/package-under-test.list
quiet apt-get update -q
# First the package alone: what it needs comes from its own dependencies.
echo "in-root: installing $package with its dependencies"
quiet apt-get install -y -q --no-install-recommends "$package"
dpkg -L "$package" | sort >/tmp/package-files
while read -r path; do
  [[ -f $path && ! -L $path ]] || continue
  if head -c 4 "$path" | grep -q 'ELF' && ldd "$path" 2>&1 | grep -q 'not found'; then
    echo "in-root: $path needs a library no dependency brings:" >&2
    ldd "$path" | grep 'not found' >&2
    exit 1
  fi
done </tmp/package-files
version=$(env -u DISPLAY -u WAYLAND_DISPLAY corvane-app --version)
want="corvane-app $(sed -n 's/^ *"version": "\([^"]*\)".*/\1/p' config/app.json | head -n 1)"
[[ $version == "$want" ]] || { echo "in-root: --version said '$version', not '$want'" >&2; exit 1; }
echo "in-root: $version"

# The virtual X server and a session bus (scripts/with-test-env) and the window's driver.
echo "in-root: installing the test's tools"
quiet apt-get install -y -q --no-install-recommends xvfb xauth x11-utils dbus webkit2gtk-driver
scripts/with-test-env python3 tests/package/installed_app.py

echo "in-root: purging $package"
quiet apt-get purge -y -q "$package"
left=()
while read -r path; do
  [[ -e $path || -L $path ]] || continue
  # A folder the system or another package still holds is not the package's.
  if [[ -d $path && ! -L $path ]] && { dpkg-query -S "$path" >/dev/null 2>&1 || [[ -n $(ls -A "$path") ]]; }; then
    continue
  fi
  left+=("$path")
done </tmp/package-files
while read -r path; do left+=("$path"); done < <(find /usr \( -iname '*corvane*' -o -iname '*zodedaz*' \) -print)
if ((${#left[@]})); then
  echo "in-root: left in /usr after the purge:" >&2
  printf '  %s\n' "${left[@]}" >&2
  exit 1
fi
echo "in-root: nothing of $package is left in /usr"
