#!/usr/bin/env bash
# make-tables.sh [OUTPUT]: writes the conversion tables of every ANSI code page a Wine
# prefix can give a program (874, 1250 to 1258, and the double-byte 932, 936, 949 and
# 950), and the code page of each locale, into platform/codepages/ (or OUTPUT), from the
# system's own conversion: dump_codepage.cpp and dump_locales.cpp are built with MinGW-w64
# and run under Wine in a throw-away prefix, and make_tables.py turns what they print into
# compact tables, after checking that the tables read back to it exactly. Wine carries
# the conversion data of Windows, best-fit letters included, so the tables are Windows'.
#
# Needs i686-w64-mingw32-g++-posix (package g++-mingw-w64-i686-posix), wine, python3, and
# the C library's list of locales (package locales).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
output=${1:-$here/../../platform/codepages}
work=$(mktemp -d /tmp/codepage-tables.XXXXXX)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

i686-w64-mingw32-g++-posix -O2 -static -o "$work/dump_codepage.exe" "$here/dump_codepage.cpp"
i686-w64-mingw32-g++-posix -O2 -static -o "$work/dump_locales.exe" "$here/dump_locales.cpp"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir "$work/dumps"
for page in 874 1250 1251 1252 1253 1254 1255 1256 1257 1258 932 936 949 950; do
  wine "$work/dump_codepage.exe" "$page" > "$work/dumps/dump-$page.txt"
done
# The locales listed, and the names that the C library's locales lead to (some are aliases
# the system does not list, "tg-TJ" for "tg-Cyrl-TJ").
{ cat /usr/share/i18n/SUPPORTED; ls /usr/share/i18n/locales; } 2>/dev/null \
  | python3 "$here/make_tables.py" --windows-names | sort -u \
  | wine "$work/dump_locales.exe" | tr -d '\r' > "$work/dumps/locales.txt"
mkdir -p "$output"
python3 "$here/make_tables.py" "$work/dumps" "$output" "$(wine --version)"
