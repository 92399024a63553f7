#!/usr/bin/env bash
# Patch benchmark: our builder and applier (expapply-build / expapply-apply, which goes through
# the library's exported entry points) against `zstd --patch-from` on the same release pair, in
# one run. Prints patch sizes, apply times (median of --runs, the two tools taking turns on a
# warm page cache, the first one changing every run) and peak memory, and the ratios ours /
# zstd. zstd decompresses on one thread, so both appliers are held to one processor (taskset;
# ours still runs its worker threads, on that one processor); ours on every processor is
# printed beside it for information.
#
#   bench/patch_bench.sh [--size-mib N] [--level N] [--runs N] [--build-dir DIR] [--work DIR]
#
# Test data is generated under --work (default /tmp/expapply-bench), never in the repository;
# it is kept between runs of the same size and removed with --clean.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mib=1024
level=3
runs=3
build_dir="$repo/build/h-patch-rel"
work=/tmp/expapply-bench
clean=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --size-mib) size_mib="$2"; shift 2 ;;
        --level) level="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --clean) clean=1; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
source "$repo/bench/release_bench_common.sh"
require_outside_repo "$work"
need_timing_tools

if [[ ! -x "$build_dir/expapply/expapply-apply" ]]; then
    cmake --preset linux-release -B "$build_dir" -S "$repo" >/dev/null
fi
ninja -C "$build_dir" -j2 expapply-build expapply-apply >/dev/null
tools="$build_dir/expapply"

if [[ $clean == 1 ]]; then rm -rf "$work"; fi
pair="$work/pair-$size_mib"
generated_versions "$pair" "$size_mib"
scratch="$work/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { awk -v l="$1" -v c="$2" '$1 == l {print $c}' "$scratch/times"; }

# compare NAME OLD_DIR NEW_DIR OLD_BLOB NEW_BLOB: the same pair as folders for us and as single
# files (the folder itself, or a tar of it) for zstd.
compare() {
    local name="$1" old="$2" new="$3" old_blob="$4" new_blob="$5"
    local ours="$scratch/$name.xpatch" theirs="$scratch/$name.zst"
    run "$name-build-ours" "$tools/expapply-build" --level "$level" "$old" "$new" "$ours"
    run "$name-build-zstd" zstd -q -f "-$level" --patch-from="$old_blob" "$new_blob" -o "$theirs"
    apply_ours() {
        rm -rf "$scratch/target"
        cp -a "$old" "$scratch/target"
        sync
        run "$1" "${@:2}" "$tools/expapply-apply" "$ours" "$scratch/target"
    }
    apply_zstd() {
        rm -rf "$scratch/out"
        sync
        run "$name-apply-zstd" "$@" zstd -q -d -f --memory=2048MB --patch-from="$old_blob" \
            "$theirs" -o "$scratch/out"
    }
    for ((i = 0; i < runs; i++)); do
        if ((i % 2 == 0)); then
            apply_ours "$name-apply-ours" taskset -c 0
            apply_zstd taskset -c 0
        else
            apply_zstd taskset -c 0
            apply_ours "$name-apply-ours" taskset -c 0
        fi
        apply_ours "$name-apply-ours-all-cores"
    done
    diff -r "$new" "$scratch/target" >/dev/null || { echo "$name: applied folder differs" >&2; exit 1; }
    cmp -s "$new_blob" "$scratch/out" || { echo "$name: zstd output differs" >&2; exit 1; }
    rm -rf "$scratch/target" "$scratch/out"

    local size_ours size_zstd t_ours t_zstd m_ours m_zstd
    size_ours=$(stat -c %s "$ours")
    size_zstd=$(stat -c %s "$theirs")
    t_ours=$(field "$name-apply-ours" 2 | median)
    t_ours_all=$(field "$name-apply-ours-all-cores" 2 | median)
    t_zstd=$(field "$name-apply-zstd" 2 | median)
    m_ours=$(field "$name-apply-ours" 3 | sort -n | tail -1)
    m_zstd=$(field "$name-apply-zstd" 3 | sort -n | tail -1)
    printf '%-7s patch %12d B (zstd %12d B) ratio %s | apply on one processor %6.2f s (zstd %6.2f s) ratio %s | ours on %d processors %6.2f s | peak %7d KiB (zstd %7d KiB) | build %s s (zstd %s s)\n' \
        "$name" "$size_ours" "$size_zstd" "$(ratio "$size_ours" "$size_zstd")" \
        "$t_ours" "$t_zstd" "$(ratio "$t_ours" "$t_zstd")" "$(nproc)" "$t_ours_all" "$m_ours" "$m_zstd" \
        "$(field "$name-build-ours" 2)" "$(field "$name-build-zstd" 2)"
}

# One large changed file on its own: the same delta problem for both tools.
largest=$(cd "$pair/new" && find . -name '*.pak' -size +1M -printf '%s %P\n' | sort -rn |
    while read -r _ path; do
        if [[ -f "$pair/old/$path" ]] && ! cmp -s "$pair/old/$path" "$pair/new/$path"; then
            echo "$path"; break
        fi
    done)
mkdir -p "$scratch/file/old" "$scratch/file/new"
cp "$pair/old/$largest" "$scratch/file/old/$(basename "$largest")"
cp "$pair/new/$largest" "$scratch/file/new/$(basename "$largest")"
compare file "$scratch/file/old" "$scratch/file/new" \
    "$scratch/file/old/$(basename "$largest")" "$scratch/file/new/$(basename "$largest")"

# The whole release folder; zstd gets each version as one tar stream.
tar --sort=name --mtime=@0 --owner=0 --group=0 -C "$pair/old" -cf "$scratch/old.tar" .
tar --sort=name --mtime=@0 --owner=0 --group=0 -C "$pair/new" -cf "$scratch/new.tar" .
compare folder "$pair/old" "$pair/new" "$scratch/old.tar" "$scratch/new.tar"

echo "level $level, $runs runs, $(nproc) cores, pair of $(du -sm "$pair/old" | cut -f1) MiB -> $(du -sm "$pair/new" | cut -f1) MiB; largest changed file $(stat -c %s "$pair/new/$largest") B"
rm -rf "$scratch"
