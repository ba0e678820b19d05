#!/usr/bin/env bash
# Installs the Debian packages named that are missing, through sudo when not
# root; skips apt entirely when all are there. With --arch A, enables the
# foreign architecture A first (for packages named NAME:A).
#   scripts/apt-install.sh [--arch A] PACKAGE...
set -euo pipefail
arch=
if [ "${1:-}" = --arch ]; then
  arch=$2
  shift 2
fi
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "apt-install.sh: missing packages: ${missing[*]}" >&2
    echo "apt-install.sh: run this as root (sudo is not installed), or install them yourself" >&2
    exit 1
  fi
  echo "apt-install.sh: installing ${missing[*]} through sudo" >&2
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Other installs may hold the lock for a while.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900)
if [ -n "$arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  "${sudo[@]}" dpkg --add-architecture "$arch"
fi
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
