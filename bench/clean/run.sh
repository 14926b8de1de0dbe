#!/usr/bin/env bash
# Cleans a pub folder of N files (default 100000) through the help centre's window, with
# no wineserver and with the prefix's wineserver running (when Wine is installed), and
# deletes the same files with `find -delete`, and prints the times and their ratios.
# It measures only; it never fails on a figure.
#
#   bench/clean/run.sh [N]
#   BUILD_DIR=... where the Release build goes (default: a folder under $TMPDIR)
set -euo pipefail

count="${1:-100000}"
case "$count" in '' | *[!0-9]*) echo "usage: $0 [number of files]" >&2; exit 2 ;; esac
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-${TMPDIR:-/tmp}/qm-bench-clean}"

cmake -S "$source_dir/bench/clean" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target bench_clean -j2 >/dev/null

# The cleaner through the window: the game closed, then the game's wineserver running.
window_out="$(QT_QPA_PLATFORM=offscreen "$build_dir/bench_clean" "$count" 2>/dev/null)"
echo "$window_out" | grep -v '^elapsed_ms '
window_ms="$(echo "$window_out" | awk '/^elapsed_ms /{print $2}')"
server_ms=""
if server_out="$(QT_QPA_PLATFORM=offscreen "$build_dir/bench_clean" "$count" --wineserver 2>/dev/null)"; then
  echo "$server_out" | grep -v '^elapsed_ms '
  server_ms="$(echo "$server_out" | awk '/^elapsed_ms /{print $2}')"
fi

# The same files, deleted by find.
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
mkdir "$data/pub"
(cd "$data/pub" && seq -f 'file%.0f.dat' 0 $((count - 1)) | xargs -r touch)
sync
start=$(date +%s%N)
find "$data/pub" -type f -delete
end=$(date +%s%N)
find_ms="$(awk -v ns=$((end - start)) 'BEGIN{printf "%.1f", ns / 1e6}')"

awk -v n="$count" -v w="$window_ms" -v s="$server_ms" -v f="$find_ms" 'BEGIN{
    printf "%-40s %12s\n", "files", n
    printf "%-40s %12.1f ms\n", "cleaner, no wineserver (click to painted)", w
    if (s != "") printf "%-40s %12.1f ms\n", "cleaner, the wineserver running", s
    printf "%-40s %12.1f ms\n", "find -type f -delete", f
    printf "%-40s %12.2f\n", "ratio cleaner / find, no wineserver", (f > 0 ? w / f : 0)
    if (s != "") printf "%-40s %12.2f\n", "ratio cleaner / find, wineserver running", (f > 0 ? s / f : 0)
}'
