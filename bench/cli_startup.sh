#!/usr/bin/env bash
# Start-up cost of the command-line tool: `vantrel-cli version` against /bin/true, measured in one
# hyperfine run without a shell in between, and the ratio of their medians.
# Usage: cli_startup.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
cli="$build/bin/vantrel-cli"
if [ ! -x "$cli" ]; then
  echo "cli_startup: $cli is missing; build first" >&2
  exit 1
fi
if ! command -v hyperfine >/dev/null 2>&1; then
  echo "cli_startup: hyperfine is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A home of its own, so the run neither reads nor leaves anything in the real one.
mkdir -p "$work/home"

HOME="$work/home" hyperfine --shell=none --warmup 20 --min-runs 300 --style basic \
  --export-json "$work/result.json" \
  --command-name "vantrel-cli version" "$cli version" \
  --command-name "/bin/true" "/bin/true"

python3 - "$work/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cli = results["vantrel-cli version"]["median"]
true = results["/bin/true"]["median"]
print(f"median: vantrel-cli version {cli * 1000:.2f} ms, /bin/true {true * 1000:.2f} ms")
print(f"ratio (vantrel-cli version / /bin/true): {cli / true:.2f}")
# On a busy machine wall time mostly measures waiting; the processor time spent is steadier.
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
print(f"processor time (user + system, mean): vantrel-cli version {cpu['vantrel-cli version'] * 1000:.2f} ms, "
      f"/bin/true {cpu['/bin/true'] * 1000:.2f} ms, ratio {cpu['vantrel-cli version'] / cpu['/bin/true']:.2f}")
PY
