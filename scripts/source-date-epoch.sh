#!/usr/bin/env bash
# Prints the time the packages carry, as seconds since 1970: $SOURCE_DATE_EPOCH when set,
# else the date of the last commit, else (a tree without its history) noon UTC of the
# release date in CMakeLists.txt. Every file time in the packages is this one, so that
# two builds of the same source give the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
elif git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$here" log -1 --format=%ct
else
  release=$(sed -n 's/^set(QM_RELEASE_DATE \([0-9-]*\))$/\1/p' "$here/CMakeLists.txt")
  [ -n "$release" ] || { echo "source-date-epoch: no release date in CMakeLists.txt" >&2; exit 1; }
  date -u -d "$release 12:00:00" +%s
fi
