#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrelux needs to build, test and run; only what is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  libpcre2-dev libzstd-dev libxxhash-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev fonts-ipafont-gothic qt6-translations-l10n
  xvfb xauth x11-apps imagemagick xdotool
  iproute2
  # The ssh transport's tests log in through a real sshd of their own on 127.0.0.1.
  openssh-client openssh-server
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
