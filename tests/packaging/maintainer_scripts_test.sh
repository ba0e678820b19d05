#!/usr/bin/env bash
# The package's maintainer scripts, run for real (adduser, deb-systemd-helper)
# in a mount namespace of their own, over copies of /etc and empty folders
# for /var/lib and the units: nothing outside it changes. Needs root.
# Usage: maintainer_scripts_test.sh PACKAGING_DIR
set -uo pipefail
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "needs root and mount namespaces; skipped"
    exit 77
  fi
  exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
packaging=$2
debian="$packaging/debian"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/etc" "$tmp/varlib" "$tmp/units"
cp -a /etc/. "$tmp/etc/"
mount --bind "$tmp/etc" /etc && mount --bind "$tmp/varlib" /var/lib \
  && mount --bind "$tmp/units" /usr/lib/systemd/system || fail "cannot set up the namespace"
getent passwd skyloom >/dev/null && fail "a user skyloom exists already"
# deb-systemd-helper needs only the unit's [Install] section.
cp "$packaging/pixwell-serve.service.in" /usr/lib/systemd/system/pixwell-serve.service
wants=/etc/systemd/system/multi-user.target.wants/pixwell-serve.service
# Run as dpkg runs them.
script() {
  DPKG_MAINTSCRIPT_PACKAGE=skyloom DPKG_MAINTSCRIPT_NAME=$1 sh "$debian/$1" "${@:2}" >"$tmp/out" 2>&1 \
    || { cat "$tmp/out" >&2; fail "$1 $*"; }
}

# An ordinary account of that name is refused, never made the server's.
useradd --no-create-home --uid 1500 --shell /bin/sh skyloom || fail "cannot make an ordinary user"
DPKG_MAINTSCRIPT_PACKAGE=skyloom DPKG_MAINTSCRIPT_NAME=postinst sh "$debian/postinst" configure "" \
  >"$tmp/out" 2>&1 && fail "postinst adopted the ordinary account skyloom"
id -nG skyloom | tr ' ' '\n' | grep -qx dialout && fail "postinst put the ordinary account in dialout"
userdel skyloom || fail "cannot remove the ordinary user"

# Installing: the system user, in dialout, with its home; the unit stays off.
script postinst configure ""
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd skyloom)
[ "$uid" -lt 1000 ] || fail "skyloom is not a system user (uid $uid)"
[ "$home" = /var/lib/skyloom ] && [ -d /var/lib/skyloom ] || fail "home $home"
[ "$(stat -c %U /var/lib/skyloom)" = skyloom ] || fail "the home does not belong to skyloom"
[[ $shell == */nologin || $shell == /bin/false ]] || fail "skyloom can log in ($shell)"
id -nG skyloom | tr ' ' '\n' | grep -qx dialout || fail "skyloom is not in dialout"
id -gn skyloom | grep -qx skyloom || fail "skyloom has no group of its own"
[ -e "$wants" ] && fail "installing enabled the unit"

# Again, as an upgrade does: nothing new, nothing enabled.
script postinst configure 1.0.1
[ "$(getent passwd | grep -c '^skyloom:')" -eq 1 ] || fail "a second user"
[ -e "$wants" ] && fail "an upgrade enabled the unit"

# The administrator enables it; an upgrade keeps that, a purge takes it back.
mkdir -p "$(dirname "$wants")"
ln -s /usr/lib/systemd/system/pixwell-serve.service "$wants"
script postinst configure 1.0.1
[ -L "$wants" ] || fail "an upgrade disabled the unit"
mkdir -p /etc/skyloom /var/lib/skyloom/.cache
touch /etc/skyloom/pixwell-serve.conf /etc/skyloom/pixwell-serve.users /var/lib/skyloom/.cache/state
script prerm remove
script postrm remove
[ -e /etc/skyloom/pixwell-serve.conf ] && [ -e /var/lib/skyloom/.cache/state ] || fail "removing took the configuration or the state"
script postrm purge
[ -e /etc/skyloom ] && fail "purging left /etc/skyloom"
[ -e /var/lib/skyloom ] && fail "purging left /var/lib/skyloom"
[ -e "$wants" ] || [ -L "$wants" ] && fail "purging left the unit enabled"
getent passwd skyloom >/dev/null || fail "purging removed the system user"
echo "maintainer scripts: user made once, unit never enabled, purge clean"
