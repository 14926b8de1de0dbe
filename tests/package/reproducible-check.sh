#!/usr/bin/env bash
# reproducible-check.sh [SOURCE_DIR]: builds the packages of scripts/package.sh twice, from
# two copies of the source tree in folders of different names and depths, one after the
# other, and compares them byte for byte. The two builds share nothing but the cached
# Windows Qt and the time of the last commit ($SOURCE_DATE_EPOCH): not the compiler cache,
# not a build folder; they differ in
#  - the folder of the copy, and of its build folders;
#  - the clock, and the times of the source files (the second copy's are years older);
#  - the umask (022, then 077: the second copy's files are readable by their owner only);
#  - the locale and the time zone (C.UTF-8 in UTC, then German, generated into the test's
#    own folder, in UTC+14).
# Where two files differ it names them and the first differing byte (an offset from 0),
# and looks inside the Debian package and the zip for the files that differ there.
# PACKAGE_WINDOWS=0 compares the Debian package alone.
# reproducible-check.sh --compare DIST_A DIST_B compares two folders of packages built before.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# build_twice SOURCE_DIR: the two builds, into $work/a/... and $work/other-machine/...
build_twice() {
  source_dir=$(cd "$1" && pwd)
  # The time the packages carry: that of the commit, for both builds.
  SOURCE_DATE_EPOCH=$("$source_dir/scripts/source-date-epoch.sh")
  export SOURCE_DATE_EPOCH
  # No compiler cache: an object compiled for the first build must not stand in for the second.
  export CCACHE_DISABLE=1
  unset PACKAGE_BUILD_DIR WINDOWS_BUILD_DIR DIST_DIR

  # The files of the tree as they are, tracked or new (not those git ignores, like build folders).
  copy_tree() { # copy_tree DEST UMASK
    mkdir -p "$1"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf -) | (umask "$2" && tar -xf - --no-same-permissions --no-same-owner -C "$1")
  }

  first=$work/a/quenmar-helpcentre
  second=$work/other-machine/home/player/src/a-much-longer-folder-name/helpcentre
  echo "== the first build, in $first (umask 022, C.UTF-8, UTC)"
  copy_tree "$first" 022
  (cd "$first" && umask 022 && env -u LANGUAGE LC_ALL=C.UTF-8 TZ=UTC ./scripts/package.sh) \
    >"$work/first.log" 2>&1 || { tail -40 "$work/first.log"; echo "FAIL: the first build failed" >&2; exit 1; }

  echo "== the second build, in $second (umask 077, de_DE.UTF-8, UTC+14)"
  copy_tree "$second" 077
  find "$second" -exec touch --no-dereference --date="2001-02-03 04:05:06" {} +
  locales=$work/locales
  mkdir -p "$locales"
  localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" 2>/dev/null \
    || { echo "FAIL: cannot generate the German locale (localedef)" >&2; exit 1; }
  (cd "$second" && umask 077 && env -u LC_ALL LOCPATH="$locales" LANG=de_DE.UTF-8 LANGUAGE=de \
    TZ=Pacific/Kiritimati ./scripts/package.sh) \
    >"$work/second.log" 2>&1 || { tail -40 "$work/second.log"; echo "FAIL: the second build failed" >&2; exit 1; }
}

if [ "${1:-}" = --compare ]; then
  dist_a=$(cd "$2" && pwd) dist_b=$(cd "$3" && pwd)
else
  build_twice "${1:-$(dirname "$0")/../..}"
  dist_a=$work/a/quenmar-helpcentre/dist
  dist_b=$work/other-machine/home/player/src/a-much-longer-folder-name/helpcentre/dist
fi

failures=0
# first_difference A B: the offset (from 0) of the first byte where A and B differ.
first_difference() {
  local offset
  offset=$(cmp -l -- "$1" "$2" 2>/dev/null | head -n1 | awk '{ print $1 - 1 }' || true)
  if [ -n "$offset" ]; then
    echo "offset $offset"
  else
    echo "the end of the shorter file (sizes $(stat -c %s "$1") and $(stat -c %s "$2"))"
  fi
}
# compare_trees LABEL DIR_A DIR_B: names every file that is in only one tree or differs.
compare_trees() {
  local label=$1 a=$2 b=$3 f
  diff <(cd "$a" && find . | sort) <(cd "$b" && find . | sort) >/dev/null \
    || echo "    $label: the file lists differ: $(diff <(cd "$a" && find . | sort) <(cd "$b" && find . | sort) | grep '^[<>]' | tr '\n' ' ')"
  while IFS= read -r -d '' f; do
    [ -f "$b/$f" ] && ! cmp -s "$a/$f" "$b/$f" && echo "    $label: $f differs at $(first_difference "$a/$f" "$b/$f")"
  done < <(cd "$a" && find . -type f -print0 | sort -z)
  return 0
}
# explain A B: what differs inside two package files.
explain() {
  local a=$1 b=$2 x=$work/explain
  rm -rf "$x" && mkdir -p "$x/a" "$x/b"
  case "$a" in
    *.deb)
      (cd "$x/a" && ar x "$a") && (cd "$x/b" && ar x "$b")
      echo "    ar members: $(LC_ALL=C ar tv "$a" | tr '\n' ';') / $(LC_ALL=C ar tv "$b" | tr '\n' ';')"
      compare_trees "member" "$x/a" "$x/b"
      diff <(dpkg-deb --fsys-tarfile "$a" | tar -tv --full-time) <(dpkg-deb --fsys-tarfile "$b" | tar -tv --full-time) \
        | grep '^[<>]' | sed 's/^/    data.tar: /' | head -20 || true
      mkdir "$x/a/root" "$x/b/root"
      dpkg-deb -R "$a" "$x/a/root" && dpkg-deb -R "$b" "$x/b/root"
      compare_trees "in the package" "$x/a/root" "$x/b/root"
      ;;
    *.zip)
      diff <(zipinfo -v "$a" | tail -n +3) <(zipinfo -v "$b" | tail -n +3) | grep '^[<>]' \
        | sed 's/^/    zip entries: /' | head -20 || true
      (cd "$x/a" && unzip -q "$a") && (cd "$x/b" && unzip -q "$b")
      compare_trees "in the zip" "$x/a" "$x/b"
      ;;
  esac
}

echo "== comparing"
names=$(cd "$dist_a" && ls)
[ "$names" = "$(cd "$dist_b" && ls)" ] \
  || { echo "FAIL: the builds made different files: $(ls "$dist_a") / $(ls "$dist_b")" >&2; exit 1; }
for name in $names; do
  if cmp -s "$dist_a/$name" "$dist_b/$name"; then
    echo "  same: $name ($(stat -c %s "$dist_a/$name") bytes)"
  else
    echo "  DIFFERENT: $name, first at $(first_difference "$dist_a/$name" "$dist_b/$name")"
    explain "$dist_a/$name" "$dist_b/$name"
    failures=$((failures + 1))
  fi
done
# The program itself, where a package differs because of it.
for exe in build-package/app/quenmar-helpcentre build-windows/app/quenmar-helpcentre.exe; do
  if [ -f "$dist_a/../$exe" ] && [ -f "$dist_b/../$exe" ]; then
    cmp -s "$dist_a/../$exe" "$dist_b/../$exe" \
      || echo "  the program $exe differs at $(first_difference "$dist_a/../$exe" "$dist_b/../$exe")"
  fi
done
[ "$failures" -eq 0 ] || { echo "FAIL: $failures of the packages differ between the two builds" >&2; exit 1; }
echo "the two builds are byte-identical: $(tr '\n' ' ' <<<"$names")"
