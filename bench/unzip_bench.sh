#!/usr/bin/env bash
# Extraction of one large archive of mixed files, in one run: the launcher's unzipArchive
# against Info-ZIP's `unzip -o`, same archive, same disk. Prints each timing, the time ratio
# (launcher / unzip) and the peak resident memory of both, and checks that both produced the
# same tree. Targets: ratio <= 0.7, launcher peak RSS < 32 MiB. Processor times are printed
# too: on a busy machine they show the cost of each tool better than the wall clock.
#
# Environment: BENCH_SIZE_MIB (default 1024, the archive's uncompressed size), BENCH_ROUNDS
# (default 3; best round counts), BENCH_WORK_DIR (default /tmp/launcher-unzip-bench; the
# archive stays there for reruns), BENCH_BUILD_DIR (default build/bench, a release build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${BENCH_SIZE_MIB:-1024}"
rounds="${BENCH_ROUNDS:-3}"
work="${BENCH_WORK_DIR:-/tmp/launcher-unzip-bench}"
build="${BENCH_BUILD_DIR:-$root/build/bench}"

for tool in zip unzip /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done

bench_exe="$build/bench/unzip_bench"
if [[ ! -x "$bench_exe" ]]; then
    extra=()
    if ! grep -q 'add_subdirectory(bench)' "$root/CMakeLists.txt"; then
        # The top-level project does not build the benchmarks yet: add bench/ for this build
        # only, right after the project starts (targets are linked by name, so launcher_lib
        # may come later).
        mkdir -p "$work"
        cat >"$work/add-bench.cmake" <<CMAKE
if(NOT TARGET unzip_bench)
    add_subdirectory("$root/bench" "$build/bench")
endif()
CMAKE
        extra=(-DCMAKE_PROJECT_INCLUDE="$work/add-bench.cmake")
    fi
    cmake --preset linux-release -B "$build" "${extra[@]}" >/dev/null
    cmake --build "$build" -j 2 --target unzip_bench
fi

archive="$work/payload.zip"
stamp="$work/payload.size"
if [[ ! -f "$archive" || "$(cat "$stamp" 2>/dev/null)" != "$size_mib" ]]; then
    echo "making a ${size_mib} MiB archive of mixed files in $archive"
    rm -rf "$work/src" "$archive"
    python3 - "$work/src" "$size_mib" <<'PY'
import os, random, sys

root, size_mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
mib = 1024 * 1024
words = ("launcher update manifest archive entry folder version loader game texture sound "
         "level player shader config locale asset bundle index cache delta patch").split()
# A pool of text lines; text files are slices of it, so each deflates like real text.
pool = "".join("%08d %s %d\n" % (i, " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))),
                                 rng.randint(0, 1 << 30)) for i in range(400000)).encode()

def write(path, data, mode=0o644):
    path = os.path.join(root, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)

def text(size):
    start = rng.randrange(0, len(pool) - size)
    return pool[start:start + size]

# Half incompressible (media), three tenths text, the rest many small and medium files.
budget = size_mib * mib
for i in range(max(budget // 2 // (32 * mib), 1)):
    write("media/pack%02d.bin" % i, os.urandom(32 * mib))
for i in range(budget * 3 // 10 // (6 * mib)):
    write("text/log%03d.txt" % i, text(6 * mib))
small_budget = budget // 10
used, n = 0, 0
while used < small_budget:
    size = rng.randint(1024, 10 * 1024)
    data = text(size) if n % 2 else os.urandom(size)
    write("small/d%03d/f%05d.dat" % (n // 128, n), data)
    used, n = used + size, n + 1
mid_budget = budget // 10
used, n = 0, 0
while used < mid_budget:
    data = text(256 * 1024) + os.urandom(256 * 1024)
    write("mid/m%04d.bin" % n, data, 0o755 if n % 10 == 0 else 0o644)
    used, n = used + len(data), n + 1
os.makedirs(os.path.join(root, "bin"), exist_ok=True)
write("bin/run.sh", b"#!/bin/sh\necho run\n", 0o755)
os.symlink("run.sh", os.path.join(root, "bin/run"))
os.symlink("../text/log000.txt", os.path.join(root, "bin/log"))
PY
    (cd "$work/src" && zip -q -r -y "$archive" .)
    rm -rf "$work/src"
    echo "$size_mib" >"$stamp"
fi
echo "archive: $(stat -c %s "$archive") bytes, $(unzip -Z1 "$archive" | wc -l) entries"

out_launcher="$work/out-launcher"
out_unzip="$work/out-unzip"
cleanup() { rm -rf "$out_launcher" "$out_unzip"; }
trap cleanup EXIT

best_launcher=""
best_unzip=""
best_launcher_cpu=""
best_unzip_cpu=""
launcher_rss=0
unzip_rss=0
min() { python3 -c 'import sys; a=[float(x) for x in sys.argv[1:] if x]; print(min(a))' "$@"; }
max() { python3 -c 'import sys; print(max(int(x) for x in sys.argv[1:]))' "$@"; }

run_launcher() {
    rm -rf "$out_launcher"
    sync
    local line
    line="$("$bench_exe" "$archive" "$out_launcher")"
    [[ "$line" == result=SUCCESS* ]] || { echo "launcher failed: $line" >&2; exit 1; }
    local seconds cpu rss
    seconds="$(sed -E 's/.* seconds=([0-9.]+).*/\1/' <<<"$line")"
    cpu="$(sed -E 's/.*cpu_seconds=([0-9.]+).*/\1/' <<<"$line")"
    rss="$(sed -E 's/.*peak_rss_kib=([0-9]+).*/\1/' <<<"$line")"
    echo "  launcher: ${seconds}s (cpu ${cpu}s), peak ${rss} KiB"
    best_launcher_cpu="$(min "$best_launcher_cpu" "$cpu")"
    best_launcher="$(min "$best_launcher" "$seconds")"
    launcher_rss="$(max "$launcher_rss" "$rss")"
}

run_unzip() {
    rm -rf "$out_unzip"
    sync
    local measured seconds user system cpu rss
    measured="$(/usr/bin/time -f '%e %U %S %M' unzip -o -q "$archive" -d "$out_unzip" 2>&1 >/dev/null | tail -1)"
    read -r seconds user system rss <<<"$measured"
    cpu="$(python3 -c "print('%.3f' % ($user + $system))")"
    echo "  unzip:    ${seconds}s (cpu ${cpu}s), peak ${rss} KiB"
    best_unzip_cpu="$(min "$best_unzip_cpu" "$cpu")"
    best_unzip="$(min "$best_unzip" "$seconds")"
    unzip_rss="$(max "$unzip_rss" "$rss")"
}

for ((round = 1; round <= rounds; round++)); do
    echo "round $round"
    # Alternate the order so neither tool always finds the disk busier.
    if ((round % 2)); then run_launcher; run_unzip; else run_unzip; run_launcher; fi
done

if ! diff -r --no-dereference "$out_launcher" "$out_unzip" >/dev/null; then
    echo "the two trees differ" >&2
    exit 1
fi
echo "trees identical"
ratio="$(python3 -c "print('%.2f' % ($best_launcher / $best_unzip))")"
cpu_ratio="$(python3 -c "print('%.2f' % ($best_launcher_cpu / $best_unzip_cpu))")"
echo "best: launcher ${best_launcher}s, unzip ${best_unzip}s, ratio ${ratio} (target <= 0.7)"
echo "best processor time: launcher ${best_launcher_cpu}s, unzip ${best_unzip_cpu}s, ratio ${cpu_ratio}"
echo "peak RSS: launcher ${launcher_rss} KiB, unzip ${unzip_rss} KiB (target < 32768 KiB)"
