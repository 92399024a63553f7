#!/usr/bin/env bash
# A run in which nothing has changed: the three targets are current, so the update steps only
# fetch the manifests (loopback server) and decide. Prints the medians of the whole sequence,
# of the decisions alone and of the same three requests made with bare libcurl handles, and
# the engine's share (sequence - bare requests). Target: engine < 50 ms.
#
# Environment: BENCH_ROUNDS (default 50), BENCH_BUILD_DIR (default build/bench-nochange, a
# release build, configured on first use).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${BENCH_ROUNDS:-50}"
build="${BENCH_BUILD_DIR:-$root/build/bench-nochange}"

bench_exe="$build/nochange_bench"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake --preset linux-release -B "$build" -DLAUNCHER_BUILD_TESTS=ON \
        -DCMAKE_PROJECT_INCLUDE="$root/bench/nochange_bench.cmake" >/dev/null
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
print(f"engine beyond the HTTP round trips: {engine:.2f} ms median, "
      f"{float(fields['engine_max_ms']):.2f} ms worst (target < 50 ms)")
sys.exit(0 if engine < 50 else 1)
PY
