#!/usr/bin/env bash
# The cheap check of a game of 50,000 files with a warm file cache: the launcher's stat of each
# recorded file against `find -printf '%s %T@'` over the same tree (one stat per entry too).
# Prints both times (best of BENCH_ROUNDS) and their ratio. Target: the check < 100 ms.
#
# Environment: BENCH_ROUNDS (default 5), BENCH_FILES (default 50000), BENCH_BUILD_DIR (default
# build/linux-release, a release build, configured on first use).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${BENCH_ROUNDS:-5}"
files="${BENCH_FILES:-50000}"
build="${BENCH_BUILD_DIR:-$root/build/linux-release}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake --preset linux-release -B "$build" -S "$root" >/dev/null
fi
cmake --build "$build" -j 2 --target stamp_bench >/dev/null

work="$(mktemp -d /tmp/launcher-stamp-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# 50,000 small files in 500 folders of 100, three levels deep like a game's data.
python3 - "$work/Game" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "data", f"pack{i // 1000:03d}", f"set{(i // 100) % 10}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"asset{i:05d}.bin"), "wb") as out:
        out.write(b"x" * (i % 64))
PY

# Warm the cache, then the reference: best of the rounds.
find "$work/Game" -type f -printf '%s %T@ %P\n' >/dev/null
reference=1e9
for _ in $(seq "$rounds"); do
    start=$(date +%s.%N)
    find "$work/Game" -type f -printf '%s %T@ %P\n' >/dev/null
    end=$(date +%s.%N)
    reference=$(python3 -c "print(min($reference, ($end - $start) * 1000))")
done

line="$("$build/bench/stamp_bench" "$work/Game" "$work/app_game.stamps" "$rounds")"
echo "launcher check: $line"
echo "find -printf:   best_ms=$(printf '%.2f' "$reference")"
python3 - "$line" "$reference" <<'PY'
import sys
fields = dict(item.split("=") for item in sys.argv[1].split())
check, reference = float(fields["best_ms"]), float(sys.argv[2])
print(f"ratio check / find: {check / reference:.3f}")
print(f"check of the files: {check:.2f} ms (target < 100 ms)")
sys.exit(0 if check < 100 and fields["suspects"] == "0" else 1)
PY
