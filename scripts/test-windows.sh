#!/usr/bin/env bash
# Builds the help centre and its tests for Windows (scripts/build-windows.sh) and tests
# them under Wine, in a throw-away prefix on a virtual display:
#  - the test suites built for Windows (settings reader, the Windows backends against
#    Wine's own registry, files, echo service, sockets, system facts and shell);
#  - the real quenmar-helpcentre.exe: its manifest and icon as the system reads them; the
#    game's key written with Wine's own `reg add` shows the installation, in a fixed frame,
#    with one taskbar button carrying the application title; a setup.ini another program
#    holds open is not read; with no key the folder prompt opens and the key exists,
#    empty, afterwards; a number as "Directory" shows "Invalid data type for 'Directory'";
#  - the installer (tests/windows/windows_installer_check.py): the silent install puts the
#    program into Program Files with a Start-menu shortcut and an uninstall entry, the
#    program starts from the shortcut, and the silent uninstall leaves drive C: and the
#    registry as before;
#  - the installer's pages, in a prefix of its own, as a player clicks through them: its
#    finish page offers to start nothing, and after Finish nothing it started runs;
#  - last, the packages of scripts/package.sh built twice, from two copies of the tree, and
#    compared byte for byte (tests/package/reproducible-check.sh; QM_REPRODUCIBLE_CHECK=0
#    leaves this out).
# Pictures of the pages go to docs/windows-*.png with WINDOWS_SCREENSHOTS=1. Everything
# under Wine runs in a network of its own with only loopback up (tools/offline-session.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$here/build-windows}

if [ "${1:-}" != --offline ]; then
  # Wine for 32-bit programs comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
  fi
  "$here/scripts/deps.sh" wine wine32 fonts-wine nsis xvfb xauth x11-utils xdotool imagemagick \
    tesseract-ocr tesseract-ocr-eng python3 iproute2 util-linux dbus
  QM_BUILD_TESTS=ON WINDOWS_BUILD_DIR=$build "$here/scripts/build-windows.sh"

  # The rest runs in a network of its own with only loopback up, on a virtual display of
  # its own: the program's connection test looks public hosts up, and must reach nobody.
  status=0
  "$here/tools/offline-session.sh" "$0" --offline || status=$?
  if [ "$status" -eq 77 ]; then
    echo "SKIP: the Windows tests run only where a network namespace can be made"
    status=0
  fi
  [ "$status" -eq 0 ] || exit "$status"

  # Last, as it builds everything twice more (about 10 minutes on 2 cores; the Windows Qt
  # is reused): the packages of scripts/package.sh are the same bytes from two folders.
  if [ "${QM_REPRODUCIBLE_CHECK:-1}" != 0 ]; then
    echo "== the packages built twice, in two folders, compared byte for byte"
    "$here/tests/package/reproducible-check.sh" "$here"
  fi
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-wine-test.XXXXXX")
cleanup() {
  for prefix in "$work/prefix" "$work/pages-prefix"; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix timeout 60 wineserver -k 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installers: the prefix is made without asking anyone.
export WINEDLLOVERRIDES="mscoree,mshtml="

# A new prefix, ready once Wine's start-up programs have ended (within a bound: a wait
# that does not end fails).
make_prefix() {
  echo "== a Wine prefix in $1"
  WINEPREFIX=$1 timeout 300 wineboot -i >"$work/wineboot-$(basename "$1").log" 2>&1 \
    || { echo "FAIL: wineboot -i did not make $1" >&2; exit 1; }
  WINEPREFIX=$1 timeout 120 wineserver -w || { echo "FAIL: Wine's start-up programs in $1 did not end" >&2; exit 1; }
}
make_prefix "$work/prefix"
export WINEPREFIX=$work/prefix

echo "== test suites under Wine"
(cd "$build" && ctest --output-on-failure)

echo "== the real program under Wine"
python3 "$here/tests/windows/windows_exe_check.py" --exe "$build/app/quenmar-helpcentre.exe" \
  --probe "$build/tests/windows/window_probe.exe" --work "$work" ${WINDOWS_SCREENSHOTS:+--screenshots "$here/docs"}

echo "== the installer under Wine"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/quenmar-helpcentre-$version-windows-x86-setup.exe
[ -f "$installer" ] || { echo "FAIL: $installer was not built (makensis missing?)" >&2; exit 1; }
python3 "$here/tests/windows/windows_installer_check.py" --installer "$installer" \
  --exe "$build/app/quenmar-helpcentre.exe" --probe "$build/tests/windows/window_probe.exe" \
  --version "$version" --work "$work"

echo "== the installer's pages under Wine, in a prefix of their own"
make_prefix "$work/pages-prefix"
WINEPREFIX=$work/pages-prefix python3 "$here/tests/windows/windows_installer_check.py" --pages \
  --installer "$installer" --exe "$build/app/quenmar-helpcentre.exe" \
  --probe "$build/tests/windows/window_probe.exe" --version "$version" --work "$work"
