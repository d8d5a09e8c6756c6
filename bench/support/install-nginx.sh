#!/usr/bin/env bash
# Installs nginx for the benchmarks that take it as their floor, without leaving a system nginx running: the
# package's start of its service is refused for the install, and one started all the same is stopped.
set -euo pipefail

nginx_binary() { command -v nginx 2>/dev/null || { [[ -x /usr/sbin/nginx ]] && echo /usr/sbin/nginx; }; }
if [[ -n "$(nginx_binary)" ]]; then
  exit 0
fi

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# Debian 12 offers nginx-light; later releases have only nginx.
package=nginx
if apt-cache policy nginx-light 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  package=nginx-light
elif ! apt-cache policy nginx 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  "${sudo_cmd[@]}" apt-get update -q
  apt-cache policy nginx-light 2>/dev/null | grep -q 'Candidate: [0-9]' && package=nginx-light
fi

# invoke-rc.d asks policy-rc.d whether a service may start; 101 says no. An existing policy is left as it is.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  made_policy=1
fi
remove_policy() { if ((made_policy)); then "${sudo_cmd[@]}" rm -f "$policy"; fi; }
trap remove_policy EXIT

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$package"

# Should a service manager have started it anyway, stop it and keep it from starting at boot.
if command -v systemctl >/dev/null && systemctl is-active --quiet nginx 2>/dev/null; then
  "${sudo_cmd[@]}" systemctl disable --now nginx || true
fi
if [[ -s /run/nginx.pid ]] && kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
  "${sudo_cmd[@]}" "$(nginx_binary)" -s quit || true
fi
exit 0
