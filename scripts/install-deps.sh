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
exec bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
