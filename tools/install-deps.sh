#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the shell and its tests need that
# are not yet on this machine. Safe to run again: installed packages are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  # international domain names in the URL parser: UTS #46 tables, bidi classes
  libidn2-dev libfribidi-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils libxtst-dev
  # drives the real shell window in the end-to-end tests
  webkit2gtk-driver
  # screenshots of the running shell (tools/run-shell.sh, end-to-end tests)
  imagemagick
)
# The Windows pieces are cross-compiled and their tests run under Wine.
cross_packages=(g++-mingw-w64-x86-64-posix wine64)

missing() {
  local out=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      out+=("$p")
    fi
  done
  printf '%s\n' "${out[@]}"
}

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

mapfile -t need < <(missing "${packages[@]}")
mapfile -t need_cross < <(missing "${cross_packages[@]}")
if ! command -v node >/dev/null 2>&1; then need+=(nodejs npm); fi

if ((${#need[@]} + ${#need_cross[@]} > 0)); then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  if ((${#need[@]})); then
    "${sudo_cmd[@]}" apt-get install -y -q "${need[@]}"
  fi
  if ((${#need_cross[@]})); then
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need_cross[@]}"
  fi
fi
