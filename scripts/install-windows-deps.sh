#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its tests under Wine
# need: the mingw-w64 cross compilers (posix thread model) and widl, Wine for
# both architectures (wine32 after enabling i386, which brings base packages
# to matching versions), Xvfb, gcc-multilib for the 32-bit test library, and
# NSIS for the installer; openbox, xdotool, ImageMagick and the X utilities
# for driving and photographing skyloom.exe.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install.sh" --arch i386 \
  cmake g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools \
  gcc-multilib wine wine64 wine32:i386 libwine-dev xvfb xauth nsis \
  openbox xdotool imagemagick x11-utils
