#!/usr/bin/env bash
# The update engine alone in a run in which nothing has changed (nochange_bench.sh times the
# whole process): the three targets are current, so the update steps only fetch the manifests
# (loopback server) and decide. Prints the medians of the whole sequence, of the decisions
# alone and of the same three requests made with bare libcurl handles, the ratio sequence /
# bare requests, and the engine's share (sequence - bare requests). Target: engine < 50 ms.
#
# Environment: BENCH_ROUNDS (default 50), BENCH_BUILD_DIR (default build/linux-release, a
# release build, configured on first use).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${BENCH_ROUNDS:-50}"
build="${BENCH_BUILD_DIR:-$root/build/linux-release}"

bench_exe="$build/bench/nochange_bench"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake --preset linux-release -B "$build" -S "$root" >/dev/null
fi
cmake --build "$build" -j 2 --target nochange_bench >/dev/null

# The benchmark is the launcher folder's executable: a scratch installation of its own.
work="$(mktemp -d /tmp/launcher-nochange-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Launcher"
cp "$bench_exe" "$work/Launcher/launcher.exe"
output="$(XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home" \
    "$work/Launcher/launcher.exe" "$rounds")"
echo "$output"
line="$(tail -n 1 <<<"$output")"
python3 - "$line" <<'PY'
import sys
fields = dict(item.split("=") for item in sys.argv[1].split())
engine = float(fields["engine_ms"])
print(f"ratio sequence / bare libcurl requests: "
      f"{float(fields['sequence_ms']) / float(fields['http_ms']):.3f} (medians)")
print(f"engine beyond the HTTP round trips: {engine:.2f} ms median, "
      f"{float(fields['engine_max_ms']):.2f} ms worst (target < 50 ms)")
sys.exit(0 if engine < 50 else 1)
PY
