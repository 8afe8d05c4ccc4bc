#!/usr/bin/env bash
# Installs the Debian packages that building and testing kelvane need; does nothing when all are present.
set -euo pipefail

packages=(cmake g++ make pkg-config libboost-filesystem-dev libboost-dev
          libvorbis-dev libogg-dev libgtest-dev vorbis-tools
          locales)  # locales: the ja_JP source and WINDOWS-31J charmap of the code page 932 key test
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
