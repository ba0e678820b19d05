#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Skips apt entirely when everything is already there.
set -euo pipefail
pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      fonts-liberation xvfb xauth x11-utils openbox
      libmosquitto-dev mosquitto mosquitto-clients openssl
      dpkg-dev file help2man lintian appstream systemd
      libmicrohttpd-dev libcrypt-dev curl ffmpeg chromium)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: missing packages: ${missing[*]}" >&2
    echo "install-deps.sh: run this as root (sudo is not installed), or install them yourself" >&2
    exit 1
  fi
  echo "install-deps.sh: installing ${missing[*]} through sudo" >&2
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
