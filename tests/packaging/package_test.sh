#!/usr/bin/env bash
# The Debian package: built by cpack from this build, checked by lintian and
# appstreamcli, installed with dpkg into a scratch root; the installed
# programs then run from there against camsim, with the control found
# through the package's machine-wide registration alone, then through the
# launcher's own. Removing and purging leave what Debian says, nothing more.
# Usage: package_test.sh CPACK_COMMAND BUILD_DIR VERSION [pixwell-serve [MDWE_RUN]]
# MDWE_RUN starts the server as its unit's MemoryDenyWriteExecute=yes would.
set -uo pipefail
. "$(dirname "$0")/../support/programs.sh"
cpack_cmd=$1
build=$2
version=$3
serve=${4:-}
mdwe=${5:-}

tmp=$(mktemp -d)
root="$tmp/root"
pids=()
cleanup() {
  # Only the processes this test started, by their ids.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
show() { [ -s "$1" ] && { echo "--- $1:" >&2; cat "$1" >&2; }; }

# Build: a folder of its own, so the build's own package and staging stay.
(cd "$build" && "$cpack_cmd" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 \
  || { show "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
deb="$tmp/out/skyloom_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$tmp/out" >&2; fail "no skyloom_${version}_amd64.deb"; }

# Dependencies come from the binaries, plus what the maintainer scripts run.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libstdc++6; do
  [[ ", $depends," == *", $dep "* ]] || fail "Depends lacks $dep: $depends"
done
if [ -n "$serve" ]; then
  [[ ", $depends," == *", adduser (>= 3.130),"* ]] || fail "Depends lacks adduser (>= 3.130): $depends"
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "wrong version"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/contents"
want=(/usr/bin/skyloom /usr/bin/SkyloomInstall /usr/bin/camsim /usr/bin/pixwell-capture
      /usr/lib/skyloom/skyloom /usr/lib/skyloom/SkyloomInstall /usr/lib/skyloom/regsvr32
      /usr/lib/skyloom/camsim /usr/lib/skyloom/pixwell-capture /usr/lib/skyloom/pixwellcontrol.ocx
      /usr/lib/skyloom/SkyloomDoc.pdf /usr/share/doc/skyloom/SkyloomDoc.pdf
      /usr/share/doc/skyloom/copyright /usr/share/doc/skyloom/changelog.gz
      /usr/share/applications/skyloom.desktop /usr/share/icons/hicolor/scalable/apps/skyloom.svg
      /usr/share/metainfo/example.wendmoor.skyloom.metainfo.xml
      /usr/lib/udev/rules.d/70-skyloom-transceiver.rules /usr/share/skyloom/classes.ini
      /usr/share/man/man1/skyloom.1.gz /usr/share/man/man1/SkyloomInstall.1.gz
      /usr/share/man/man1/camsim.1.gz /usr/share/man/man1/pixwell-capture.1.gz
      /usr/share/doc-base/skyloom-manual)
if [ -n "$serve" ]; then
  want+=(/usr/bin/pixwell-serve /usr/lib/skyloom/pixwell-serve /usr/share/man/man1/pixwell-serve.1.gz
         /usr/lib/systemd/system/pixwell-serve.service /usr/lib/systemd/system/pixwell-serve@.service
         /etc/skyloom/pixwell-serve.conf)
fi
for f in "${want[@]}"; do
  grep -qxF "$f" "$tmp/contents" || fail "the package lacks $f"
done
# Build trees, tests and the manual's tool stay out.
grep -E 'test|bench|mkdoc|/usr/local/' "$tmp/contents" && fail "the package holds files it should not"

# With its hints (-I): every program and the control built hardened (fortify,
# stack protector, RELRO, BIND_NOW, PIE), the manual in doc-base.
lintian -I --allow-root "$deb" >"$tmp/lintian.log" 2>&1
grep -q '^E: ' "$tmp/lintian.log" && { show "$tmp/lintian.log"; fail "lintian reports errors"; }
# A sanitizer build goes without the hardening flags (they clash with its
# checks): its package is checked for the rest.
checks='hardening-|doc-base'
grep -Eq '^SKYLOOM_SANITIZE:STRING=.+|^SKYLOOM_HARDENING:BOOL=(OFF|0|FALSE)$' "$build/CMakeCache.txt" && checks='doc-base'
grep -E "^[EWI]: .*($checks)" "$tmp/lintian.log" && fail "lintian: $checks"
[ -s "$tmp/lintian.log" ] && cat "$tmp/lintian.log"

# The scratch root: an empty dpkg database; the scripts run outside a
# chroot with DPKG_ROOT set, the libraries are those of this machine.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
run_dpkg() {
  local force=(--force-script-chrootless --force-depends)
  [ "$(id -u)" -ne 0 ] && force+=(--force-not-root)
  dpkg --root="$root" "${force[@]}" --log=/dev/null "$@" >"$tmp/dpkg.log" 2>&1 \
    || { show "$tmp/dpkg.log"; fail "dpkg $*"; }
}
run_dpkg -i "$deb"

appstreamcli validate --no-net "$root/usr/share/metainfo/example.wendmoor.skyloom.metainfo.xml" \
  >"$tmp/appstream.log" 2>&1 || { show "$tmp/appstream.log"; fail "the AppStream metainfo does not validate"; }
metainfo="$root/usr/share/metainfo/example.wendmoor.skyloom.metainfo.xml"
for want in '<project_license>LicenseRef-proprietary=' '/screenshots/main-window.png</image>' \
    '/screenshots/pixwell-serve.png</image>'; do
  grep -qF "$want" "$metainfo" || fail "the AppStream metainfo lacks $want"
done
grep -qx "Files: /usr/share/doc/skyloom/SkyloomDoc.pdf" "$root/usr/share/doc-base/skyloom-manual" \
  || fail "the doc-base entry does not name the installed manual"
grep -qx "Exec=/usr/bin/SkyloomInstall" "$root/usr/share/applications/skyloom.desktop" \
  || fail "the desktop entry does not run the installed launcher"
if [ -n "$serve" ]; then
  units="$root/usr/lib/systemd/system"
  # The single unit reads the package's options file, each instance of the
  # template one of its own; each has its own runtime folder, which systemd
  # removes when that server stops.
  for unit in pixwell-serve.service pixwell-serve@.service; do
    f="$units/$unit"
    if [ "$unit" = pixwell-serve.service ]; then
      options=/etc/skyloom/pixwell-serve.conf runtime=skyloom
    else
      options=/etc/skyloom/pixwell-serve-%i.conf runtime=skyloom/%i
    fi
    for line in "ExecStart=/usr/lib/skyloom/pixwell-serve \$PIXWELL_SERVE_OPTIONS" "EnvironmentFile=$options" \
        User=skyloom "RuntimeDirectory=$runtime" "Environment=XDG_RUNTIME_DIR=/run/$runtime" Type=notify \
        DevicePolicy=closed "DeviceAllow=char-ttyUSB rw" "DeviceAllow=char-ttyACM rw" \
        SystemCallFilter=@system-service MemoryDenyWriteExecute=yes CapabilityBoundingSet=; do
      grep -qxF "$line" "$f" || fail "$unit lacks $line"
    done
    # systemd's own checks, with the paths as the scratch root has them; the
    # template as an instance of it.
    name=$unit
    [ "$unit" = pixwell-serve@.service ] && name=pixwell-serve@usb1.service
    sed "s|=/usr/|=$root/usr/|; s|=/etc/|=$root/etc/|; s|%i|usb1|g" "$f" >"$tmp/$name"
    cp "$root/etc/skyloom/pixwell-serve.conf" "$root/etc/skyloom/pixwell-serve-usb1.conf"
    systemd-analyze verify --man=no "$tmp/$name" >"$tmp/verify.log" 2>&1 \
      || { show "$tmp/verify.log"; fail "systemd-analyze verify rejects $unit"; }
    rm "$root/etc/skyloom/pixwell-serve-usb1.conf"
    # Exposure 2.0 at most (the unit before its hardening had 3.3).
    systemd-analyze security --offline=yes --threshold=20 --no-pager "$tmp/$name" >"$tmp/security.log" 2>&1 \
      || { show "$tmp/security.log"; fail "systemd-analyze security: $unit is exposed more than 2.0"; }
    echo "$unit: $(grep 'Overall exposure' "$tmp/security.log")"
  done
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/skyloom/pixwell-serve.conf \
    || fail "the configuration file is not a conffile"
  # Installing enables nothing.
  find "$root/etc" -path '*systemd*' -name 'pixwell-serve*' | grep . && fail "installing enabled the unit"
fi

# The package registers the control at its installed path for every user.
registry="$root/usr/share/skyloom/classes.ini"
grep -qxF "Library=/usr/lib/skyloom/pixwellcontrol.ocx" "$registry" \
  || { show "$registry"; fail "the machine-wide registry does not name /usr/lib/skyloom/pixwellcontrol.ocx"; }
# Every path in it is an installed one, never the staging folder's.
while IFS= read -r path; do
  [ -e "$root$path" ] || { show "$registry"; fail "the machine-wide registry names $path, which the package lacks"; }
done < <(sed -n 's|^[A-Za-z]*=\(/[^,]*\).*|\1|p' "$registry")
# The programs run from the scratch root, so its registry is seen as this
# root would see it: the same file with the root in front of the paths.
mkdir -p "$tmp/share/skyloom"
sed "s|=/usr/|=$root/usr/|" "$registry" >"$tmp/share/skyloom/classes.ini"

home="$tmp/home"
mkdir -p "$home" "$tmp/cwd"
# Started directly (no subshell), so that $! is the program itself.
cd "$tmp/cwd" || fail "no working folder"
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u SKYLOOM_CLASS_REGISTRY QT_QPA_PLATFORM=offscreen
         HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_DIRS="$tmp/share")

"$root/usr/bin/camsim" --band 1 --log "$tmp/camsim.log" >"$tmp/camsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/camsim.out" ] && break; sleep 0.1; done
pty=$(head -n1 "$tmp/camsim.out")
[ -e "$pty" ] || { show "$tmp/camsim.out"; fail "the installed camsim gave no terminal"; }

# A user who never registered anything: the machine-wide entry serves.
"${run_env[@]}" "$root/usr/bin/pixwell-capture" --port "$pty" --band 1 pic.png \
  >"$tmp/capture.log" 2>&1 || { show "$tmp/capture.log"; show "$tmp/camsim.log"; fail "the installed pixwell-capture failed"; }
file "$tmp/cwd/pic.png" | grep -q 'PNG image data, 192 x 120' || fail "pixwell-capture saved no 192 x 120 PNG"
[ -e "$home/.config/skyloom/classes.ini" ] && fail "pixwell-capture needed a registry of the user's own"

# The installed server with the options of its configuration file, split at
# blanks as the unit passes them; only the device and a free port differ.
if [ -n "$serve" ]; then
  PIXWELL_SERVE_OPTIONS=$(. "$root/etc/skyloom/pixwell-serve.conf" && echo "$PIXWELL_SERVE_OPTIONS")
  # As the unit runs it: no writable executable memory (a kernel before
  # Linux 6.3 cannot refuse it, and then it runs without).
  confine=()
  if [ -n "$mdwe" ] && "$mdwe" true 2>/dev/null; then confine=("$mdwe"); fi
  # shellcheck disable=SC2086
  "${run_env[@]}" "${confine[@]}" "$root/usr/bin/pixwell-serve" $PIXWELL_SERVE_OPTIONS --port "$pty" --listen 127.0.0.1:0 \
    >"$tmp/serve.out" 2>"$tmp/serve.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/serve.out" ] && break; sleep 0.1; done
  address=$(head -n1 "$tmp/serve.out")
  address=${address#http://}
  address=${address%%/*}
  [[ $address == 127.0.0.1:* ]] || { show "$tmp/serve.log"; fail "the installed pixwell-serve did not start"; }
  # A plain HTTP request, from the shell alone.
  exec 3<>"/dev/tcp/127.0.0.1/${address#*:}" || fail "cannot connect to pixwell-serve"
  printf 'GET /status.json HTTP/1.0\r\nHost: %s\r\n\r\n' "$address" >&3
  timeout 10 cat <&3 >"$tmp/status.json"
  exec 3<&-
  grep -q '"connected":true' "$tmp/status.json" \
    || { show "$tmp/status.json"; show "$tmp/serve.log"; fail "the installed pixwell-serve is not connected to camsim"; }
  # A picture taken, encoded and sent (on demand: this request asks for it).
  exec 3<>"/dev/tcp/127.0.0.1/${address#*:}" || fail "cannot connect to pixwell-serve"
  printf 'GET /snapshot.png HTTP/1.0\r\nHost: %s\r\n\r\n' "$address" >&3
  timeout 20 cat <&3 >"$tmp/snapshot"
  exec 3<&-
  head -c 12 "$tmp/snapshot" | grep -q '^HTTP/1.. 200' && grep -aq 'PNG' "$tmp/snapshot" \
    || { show "$tmp/serve.log"; fail "the installed pixwell-serve sent no picture${confine:+ without writable executable memory}"; }
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null
  unset 'pids[-1]'
fi

# The installed desktop program captures from camsim by itself (on the first
# band, where a new user starts).
"${run_env[@]}" PIXWELL_COM1="$pty" "$root/usr/bin/skyloom" --auto-capture >"$tmp/skyloom.log" 2>&1 &
pids+=($!)
# Its first picture is the second that camsim sent.
pictures() { grep -c '^done type=image' "$tmp/camsim.log" 2>/dev/null; }
for _ in $(seq 300); do [ "$(pictures)" -ge 2 ] && break; sleep 0.1; done
[ "$(pictures)" -ge 2 ] \
  || { show "$tmp/skyloom.log"; show "$tmp/camsim.log"; fail "the installed skyloom took no picture from camsim"; }
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
unset 'pids[-1]'

# The installed launcher registers the control for the user and starts the
# program, which creates it through that entry.
"${run_env[@]}" "$root/usr/bin/SkyloomInstall" >"$tmp/launcher.log" 2>&1 \
  || { show "$tmp/launcher.log"; fail "the installed launcher failed"; }
grep -qxF "Library=$(readlink -f "$root/usr/lib/skyloom/pixwellcontrol.ocx")" "$home/.config/skyloom/classes.ini" \
  || { show "$tmp/launcher.log"; fail "the launcher left no entry of the user's own"; }
started=$(find_started "$(readlink -f "$root/usr/lib/skyloom/skyloom")") \
  || { show "$tmp/launcher.log"; fail "the launcher did not start the installed program"; }
pids+=("$started")
loads_module "$started" "$(readlink -f "$root/usr/lib/skyloom/pixwellcontrol.ocx")" \
  || { show "$tmp/launcher.log"; fail "the program the launcher started did not load the control"; }
kill "$started"

# Removing leaves the conffiles (as dpkg always does), the server's home and
# state, and the unit's record for the purge; purging takes them too. The
# administrator's own file beside the conffile goes with the purge.
if [ -n "$serve" ]; then
  mkdir -p "$root/var/lib/skyloom/.cache"
  touch "$root/var/lib/skyloom/.cache/state" "$root/etc/skyloom/pixwell-serve.users"
fi
run_dpkg -r skyloom
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' | sort)
unexpected=$(echo "$left" | grep -vE '^\./(etc/skyloom/|var/lib/skyloom/|var/lib/systemd/deb-systemd-helper-enabled/)')
[ -z "$unexpected" ] || fail "removing left: $unexpected"
run_dpkg -P skyloom
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "purging left: $left"
[ -e "$root/etc/skyloom" ] && fail "purging left /etc/skyloom"
[ -e "$root/var/lib/skyloom" ] && fail "purging left /var/lib/skyloom"
echo "package $(basename "$deb"): lintian without errors, installed, programs ran, removed and purged clean"
