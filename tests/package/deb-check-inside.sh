#!/bin/bash
# Runs inside the throw-away root of deb-check.sh, as root: installs the package given,
# starts the program and removes it again, in both echo settings of the kernel, and
# configures it again after the setting changed.
set -euo pipefail
deb=$1
name=quenmar-helpcentre
export DEBIAN_FRONTEND=noninteractive
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
range=/proc/sys/net/ipv4/ping_group_range

# A copy of this system may hold the help centre already.
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q installed; then
  dpkg --purge "$name" >/dev/null
fi

# The virtual display's start-up, copied beside this script by deb-check.sh.
. "$(dirname "$0")/xvfb.sh"
trap xvfb_stop EXIT
xvfb_start 1024x768x24 || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
display=$DISPLAY

install_package() {
  apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log >&2; echo "FAIL: apt-get install $deb" >&2; exit 1; }
  dpkg-query -W -f='${Status}' "$name" | grep -q 'install ok installed' || fail "the package is not installed"
}

remove_package() {
  local files
  files=$(dpkg -L "$name" | grep -v '^/\.$')
  apt-get purge -y -q "$name" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "apt-get purge"; }
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q installed; then
    fail "the package is still installed after apt-get purge"
  fi
  local left=()
  while read -r f; do
    # The shared folders (/usr/bin, /usr/share/...) stay, the package's own go.
    if [ -f "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
    case "$f" in */doc/$name) [ -e "$f" ] && left+=("$f") ;; esac
  done <<<"$files"
  [ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
}

start_program() {
  # As a player would: an unprivileged user, on the virtual display, on an empty prefix.
  local home
  home=$(mktemp -d /tmp/home.XXXXXX)
  chown nobody "$home"
  setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
    env HOME="$home" WINEPREFIX="$home/prefix" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$home" "$program" >/tmp/program.log 2>&1 &
  local pid=$! shown=""
  for _ in $(seq 300); do
    if xwininfo -display "$display" -root -tree 2>/dev/null | grep -q '"Quenmar Helpcentre"'; then
      shown=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  running=""
  if [ -n "$shown" ]; then
    echo "  the window \"Quenmar Helpcentre\" opened on the virtual display"
    # Bit 13 of the effective set: CAP_NET_RAW.
    local effective
    effective=$(sed -n 's/^CapEff:\t//p' "/proc/$pid/status")
    if [ "$1" = with-cap ]; then
      [ $(( (16#$effective >> 13) & 1 )) -eq 1 ] || fail "the running program lacks cap_net_raw (CapEff $effective)"
    fi
  else
    fail "the program opened no window \"Quenmar Helpcentre\""
    cat /tmp/program.log >&2
  fi
  if [ -n "$shown" ] && [ "$1" = keep-running ]; then
    # The caller looks at the running program, then ends it.
    running=$pid
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}

echo "-- no unprivileged echo allowed (ping_group_range \"1 0\")"
echo "1 0" >"$range"
install_package
program=$(command -v "$name" || true)
[ "$program" = "/usr/bin/$name" ] || fail "the program found on PATH is '$program'"
caps=$(getcap "/usr/bin/$name" 2>/dev/null || true)
case "$caps" in
  *cap_net_raw=ep*) echo "  $caps" ;;
  *) fail "the program was not granted cap_net_raw: '$caps'" ;;
esac
start_program with-cap

echo "-- unprivileged echo allowed later, and the package configured again"
echo "0 2147483647" >"$range"
dpkg-reconfigure -fnoninteractive "$name" >/tmp/reconfigure.log 2>&1 || { cat /tmp/reconfigure.log >&2; fail "dpkg-reconfigure"; }
caps=$(getcap "/usr/bin/$name" 2>/dev/null || true)
[ -z "$caps" ] || fail "the program keeps capabilities it no longer needs: '$caps'"
echo "  no capabilities"
remove_package

echo "-- unprivileged echo allowed (ping_group_range \"0 2147483647\")"
echo "0 2147483647" >"$range"
install_package
caps=$(getcap "/usr/bin/$name" 2>/dev/null || true)
[ -z "$caps" ] || fail "the program was granted capabilities it does not need: '$caps'"
echo "  no capabilities"
remove_package

# Last, as the system is left with broken dependencies: the package on a system that has
# only what its dependencies bring in, as `apt-get install --no-install-recommends` leaves
# it on a minimal Debian. The machine's own Qt plugins package (VNC, touch) and the
# recommended packages of the dependencies are removed first, then every other package the
# program loads files from when it starts; it must still open its window, and load nothing
# from a package its dependencies do not bring in.
echo "-- installed without recommended packages, on a system without them"
if dpkg-query -W -f='${Status}' qt6-qpa-plugins 2>/dev/null | grep -q installed; then
  apt-get purge -y -q qt6-qpa-plugins >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "apt-get purge qt6-qpa-plugins"; }
fi
install_package
# The package's dependencies, followed all the way down (any installed alternative), and
# what every Debian system has.
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances "$name" 2>/dev/null | grep -v '^ ' | sed 's/:.*//; s/[<>]//g' >/tmp/needed
dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' \
  | awk '$2 == "yes" || $3 == "required" { print $1 }' >>/tmp/needed
sort -u -o /tmp/needed /tmp/needed
grep -qx libqt6gui6 /tmp/needed || fail "the dependencies do not bring in libqt6gui6"
# packages_of PID: the installed packages owning the files the process has mapped.
packages_of() {
  local f p
  for f in $(awk '$6 ~ /^\// { print $6 }' "/proc/$1/maps" | sort -u); do
    # Debian registers libraries under /lib or /usr/lib: ask for both.
    p=$(dpkg-query -S "$f" 2>/dev/null || dpkg-query -S "${f#/usr}" 2>/dev/null || true)
    if [ -n "$p" ]; then echo "${p%%:*}"; fi
  done | sort -u
}
# recommended: the packages the needed ones recommend, installed here but not needed.
while read -r p; do dpkg-query -W -f='${Recommends}\n' "$p" 2>/dev/null || true; done </tmp/needed \
  | tr ',|' '\n' | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' | { grep . || true; } | sort -u >/tmp/recommended
start_program keep-running
: >/tmp/hide
if [ -n "${running:-}" ]; then
  packages_of "$running" | comm -23 - /tmp/needed >/tmp/hide
  kill "$running" 2>/dev/null || true
  wait "$running" 2>/dev/null || true
fi
comm -23 /tmp/recommended /tmp/needed | while read -r p; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then echo "$p"; fi
done >>/tmp/hide
sort -u -o /tmp/hide /tmp/hide
if [ -s /tmp/hide ]; then
  echo "  removing the packages the dependencies do not bring in: $(tr '\n' ' ' </tmp/hide)"
  # Those of this machine's architecture (a library may be installed for i386 too, for Wine).
  native=$(dpkg --print-architecture)
  # shellcheck disable=SC2046
  { dpkg-query -W -f='${binary:Package} ${Architecture}\n' $(cat /tmp/hide) 2>/dev/null || true; } \
    | awk -v native="$native" '$2 == native || $2 == "all" { print $1 }' >/tmp/hide-qualified
  # shellcheck disable=SC2046
  dpkg --purge --force-depends $(cat /tmp/hide-qualified) >/tmp/dpkg.log 2>&1 \
    || { cat /tmp/dpkg.log >&2; fail "dpkg --purge"; }
fi
start_program keep-running
if [ -n "${running:-}" ]; then
  extra=$(packages_of "$running" | comm -23 - /tmp/needed | tr '\n' ' ')
  [ -z "$extra" ] || fail "the program loads files of packages its dependencies do not bring in: $extra"
  kill "$running" 2>/dev/null || true
  wait "$running" 2>/dev/null || true
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed, started and removed cleanly"
