#!/usr/bin/env bash
# deps.sh [GROUP...] [PACKAGE...]: installs the Debian packages the help centre's scripts
# need, when any of them is missing. Runs apt-get as root, or through sudo.
#
#   run      building the help centre and running it (on a virtual display when there is
#            no other, for the screenshot of scripts/run.sh)
#   test     the tests, the fuzzing run and the benchmarks
#   package  the Debian package and its checks
#
# Without a group, all three. Any other word is one more package.
set -euo pipefail

run=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
  # the Lutris launcher's game files (YAML)
  libyaml-cpp-dev
  fonts-liberation
  xvfb xauth x11-utils imagemagick
)
test=(
  iproute2 util-linux
  # localedef and the C library's locale sources, for the tests of the player's code page
  locales
  # the network tests' firewall rules, in namespaces of their own
  nftables
  python3 python3-gi gir1.2-atspi-2.0 at-spi2-core dbus
  # fuzzing (libFuzzer from Debian's clang) and the benchmarks' window timer and memory peaks
  clang-14 libclang-rt-14-dev libxcb1-dev time
)
package=(
  dpkg-dev lintian appstream libcap2-bin desktop-file-utils
)

packages=()
extra=()
for word in "$@"; do
  case $word in
    run) packages+=("${run[@]}") ;;
    test) packages+=("${test[@]}") ;;
    package) packages+=("${package[@]}") ;;
    *) extra+=("$word") ;;
  esac
done
[ ${#packages[@]} -gt 0 ] || packages=("${run[@]}" "${test[@]}" "${package[@]}")
packages+=(${extra[@]+"${extra[@]}"})

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "These packages are missing and neither root nor sudo is at hand: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
