#!/usr/bin/env bash
# Runs every libFuzzer target for a short while, each from its seed corpus in fuzz/corpus/NAME when present.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
for program in "$build"/bin/fuzz_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program"); name=${name#fuzz_}
  work=$(mktemp -d)
  seeds=()
  [ -d "$here/fuzz/corpus/$name" ] && seeds=("$here/fuzz/corpus/$name")
  echo "== $name (${seconds}s)"
  "$program" -max_total_time="$seconds" -max_len=65536 -artifact_prefix="$work/" "$work" "${seeds[@]}"
  rm -rf "$work"
done
