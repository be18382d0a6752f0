#!/usr/bin/env bash
# `vantrel-cli scan --json` against `du -s -B1` over the same folders, in one run.
#
# Generates a user's home holding 100,000+ cache files (plus browser and chat caches, logs and a
# Trash), runs the scan with HOME pointing at it and, alternately, du over exactly the folders and
# items the scan offers. Both get warm caches; each is timed RUNS times and the medians compared.
# The scan's time includes start-up, every section, the preview's protection checks and printing
# the JSON. Target: a ratio of at most 1.2.
#
# Usage: bench/scan.sh RELEASE_BUILD_DIR   (RUNS=N timed runs, default 7; BENCH_DIR=folder for the home)
set -euo pipefail

build=${1:-build/release}
cli="$build/bin/vantrel-cli"
runs=${RUNS:-7}
[ -x "$cli" ] || { echo "scan.sh: $cli not found (build the Release tree first)" >&2; exit 1; }
command -v du >/dev/null || { echo "scan.sh: du not found" >&2; exit 1; }

# Memory-backed by default: generating 100,000 files on a slow shared disk takes minutes, and with
# warm caches both programs read the same in-memory metadata either way. BENCH_DIR picks another place.
if [ -z "${BENCH_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then BENCH_DIR=/dev/shm; else BENCH_DIR=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$BENCH_DIR/vantrel-bench-scan.XXXXXX")
trap 'rm -rf "$work"' EXIT
home="$work/home"
tmpdir="$work/tmp"
mkdir -p "$home" "$tmpdir"

# Writes COUNT files of a few KB each into FOLDER/d{0..}/f{0..}, PER_FOLDER per sub-folder.
make_files() {
  local folder=$1 count=$2 per=$3
  awk -v root="$folder" -v count="$count" -v per="$per" 'BEGIN {
    block = "";
    for (i = 0; i < 16; i++) block = block "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    for (i = 0; i < count; i++) {
      if (i % per == 0) { dir = root "/d" int(i / per); system("mkdir -p \"" dir "\""); }
      f = dir "/f" i;
      n = 1 + i % 3;  # 1, 2 or 3 KB of content
      for (k = 0; k < n; k++) printf "%s", block > f;
      close(f);
    }
  }'
}

echo "generating a home with cache files in $work ..."
for app in $(seq -w 0 49); do
  make_files "$home/Library/Caches/com.example.app$app" 2000 100
done
make_files "$home/Library/Caches/Google/Chrome/Default/Cache" 4000 500
make_files "$home/Library/Caches/Firefox/Profiles/default/cache2" 2000 500
make_files "$home/Library/Application Support/Slack/Cache" 1500 500
for n in 0 1 2 3 4; do make_files "$home/Library/Logs/com.example.tool$n" 100 100; done
mkdir -p "$home/.Trash"
for n in $(seq 0 99); do printf 'thrown away %s\n' "$n" > "$home/.Trash/item $n.txt"; done
files=$(find "$home" -type f | wc -l)
echo "files in the home: $files"

# Exactly what the scan measures: the folders and items of every section that exist here.
targets=()
while IFS= read -r -d '' entry; do targets+=("$entry"); done < <(
  find "$home/Library/Caches" -mindepth 1 -maxdepth 1 ! -name Google ! -name Firefox -print0
  printf '%s\0' "$home/Library/Caches/Google/Chrome" "$home/Library/Caches/Firefox" \
    "$home/Library/Application Support/Slack/Cache"
  find "$home/Library/Logs" -mindepth 1 -maxdepth 1 -print0
  find "$home/.Trash" -mindepth 1 -maxdepth 1 -print0)

run_scan() { HOME="$home" TMPDIR="$tmpdir" "$cli" scan --json > "$work/scan.json"; }
run_du() { du -s -B1 "${targets[@]}" > "$work/du.txt"; }

now_ns() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Warm the caches for both.
run_scan
run_du

scan_times=()
du_times=()
for _ in $(seq 1 "$runs"); do
  t0=$(now_ns); run_scan; t1=$(now_ns)
  scan_times+=($(( (t1 - t0) / 1000 )))
  t0=$(now_ns); run_du; t1=$(now_ns)
  du_times+=($(( (t1 - t0) / 1000 )))
done

scan_us=$(printf '%s\n' "${scan_times[@]}" | median)
du_us=$(printf '%s\n' "${du_times[@]}" | median)
items=$(awk -F': ' '/"totalItems"/ { gsub(/[ ,]/, "", $2); print $2 }' "$work/scan.json")
bytes=$(awk -F': ' '/"totalBytes"/ { gsub(/[ ,]/, "", $2); print $2 }' "$work/scan.json")
du_bytes=$(awk '{ s += $1 } END { print s }' "$work/du.txt")

echo "scan: $items items, $bytes bytes (regular files); du: ${#targets[@]} paths, $du_bytes bytes (folders included)"
echo "median of $runs runs: vantrel-cli scan --json ${scan_us} us, du -s -B1 ${du_us} us"
awk -v s="$scan_us" -v d="$du_us" 'BEGIN { printf "ratio scan/du: %.2f (target <= 1.20)\n", s / d }'
