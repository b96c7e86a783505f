#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsqlite3-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev
  libcurl4-openssl-dev zlib1g-dev libpq-dev postgresql libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev xvfb xdotool
  clang-14 libclang-rt-14-dev
  dpkg-dev lintian systemd
  nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Some Node.js packagings bring npm themselves and conflict with Debian's npm package: ask for it
# only when the command is missing.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
