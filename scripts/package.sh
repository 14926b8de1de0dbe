#!/usr/bin/env bash
# Builds what a player installs, into dist/ (or $DIST_DIR):
#  - quenmar-helpcentre_<version>_amd64.deb, the Debian package, built with Debian's
#    hardening flags in build-package/ (or $PACKAGE_BUILD_DIR);
#  - quenmar-helpcentre-<version>-windows-x86-setup.exe, the Windows installer, and
#    quenmar-helpcentre-<version>-windows-x86.zip, the Windows build (scripts/build-windows.sh);
#  - SHA256SUMS over them.
# PACKAGE_WINDOWS=0 builds the Debian package alone.
# The version is the one of project() in CMakeLists.txt.
#
# The packages are reproducible: built from the same commit on the same kind of machine
# (Debian 12 with the same packages), they are the same bytes, whatever the folder of the
# clone, the time of the build, the umask and the locale. Their file times are the date
# of the last commit ($SOURCE_DATE_EPOCH, see scripts/source-date-epoch.sh), and no path
# of the clone or of the build folders is written into them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dist=${DIST_DIR:-$here/dist}
build=${PACKAGE_BUILD_DIR:-$here/build-package}
windows_build=${WINDOWS_BUILD_DIR:-$here/build-windows}
"$here/scripts/deps.sh"
SOURCE_DATE_EPOCH=$("$here/scripts/source-date-epoch.sh")
export SOURCE_DATE_EPOCH
# The order of sorted file lists, and the messages, do not depend on the user's language.
export LC_ALL=C
unset LANGUAGE

echo "== the Debian package"
# Debian's flags for this build only, given on every configure. dpkg-buildflags maps the
# folder it runs in to "." in file names the compiler writes (debug notes, __FILE__):
# it runs in the clone, and the build folder gets a name of its own.
flags() { (cd "$here" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cxxflags="$(flags CXXFLAGS) $(flags CPPFLAGS) -ffile-prefix-map=$build=./build-package"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -rf "$dist"
mkdir -p "$dist"
"$here/packaging/debian/make-deb.sh" "$build" "$dist" >/dev/null

if [ "${PACKAGE_WINDOWS:-1}" != 0 ]; then
  echo "== the Windows installer and zip"
  WINDOWS_BUILD_DIR=$windows_build QM_BUILD_TESTS=OFF "$here/scripts/build-windows.sh"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  cp "$windows_build/quenmar-helpcentre-$version-windows-x86-setup.exe" \
     "$windows_build/quenmar-helpcentre-$version-windows-x86.zip" "$dist/"
fi

(cd "$dist" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\0' | sort -z |
  xargs -0 sha256sum -- >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
echo "== in $dist:"
(cd "$dist" && ls -l)
