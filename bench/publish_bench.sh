#!/usr/bin/env bash
# Publishing benchmark: launcher-publish writing a release of a game-like folder (default
# 1 GiB) with two earlier releases — the full zip archive, a patch from each earlier release
# and the manifest — against the same work done with the reference tools in the same run:
# `zip -r` of the folder and `zstd --patch-from` of each earlier version's tar to the new one,
# each at the level the publisher uses (deflate 6, the zlib default; zstd 9, the patch
# builder's default). Prints both times, their ratio (ours / reference), peak memory and what
# was written.
#
#   bench/publish_bench.sh [--size-mib N] [--build-dir DIR] [--work DIR] [--clean]
#
# The three versions are generated under --work (default /tmp/publish-bench), never in the
# repository, and kept between runs of the same size; --clean removes them first.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mib=1024
build_dir="$repo/build/linux-release"
work=/tmp/publish-bench
clean=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --size-mib) size_mib="$2"; shift 2 ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --clean) clean=1; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
source "$repo/bench/release_bench_common.sh"
require_outside_repo "$work"
need_timing_tools
need zip zip

if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake --preset linux-release -B "$build_dir" -S "$repo" >/dev/null
fi
ninja -C "$build_dir" -j2 launcher-publish >/dev/null
publish="$build_dir/tools/launcher-publish"

if [[ $clean == 1 ]]; then rm -rf "$work"; fi
versions="$work/versions-$size_mib"
generated_versions "$versions" "$size_mib" --newer
scratch="$work/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
sync

field() { awk -v l="$1" -v c="$2" '$1 == l {s += $c} END {print s}' "$scratch/times"; }
peak() { awk -v l="$1" '$1 == l && $3 > m {m = $3} END {print m}' "$scratch/times"; }

run ours "$publish" --cdn "$scratch/cdn" --target app_game --version 3 \
    --from-dir "$versions/newer" --previous "1=$versions/old" --previous "2=$versions/new"

# The reference: the same archive and the same two deltas with the standard tools. zstd gets
# each version as one tar stream (its delta works on single files); making the tars is not
# counted, although a publisher built from these tools would have to.
for version in old new newer; do
    tar --sort=name --mtime=@0 --owner=0 --group=0 -C "$versions/$version" -cf "$scratch/$version.tar" .
done
(cd "$versions/newer" && run reference zip -q -r -6 "$scratch/full.zip" .)
for earlier in old new; do
    run reference zstd -q -f -9 --long=31 -T0 --patch-from="$scratch/$earlier.tar" \
        "$scratch/newer.tar" -o "$scratch/from-$earlier.zst"
done

release="$scratch/cdn/prod/global/updates/vesk/app/game/3"
t_ours=$(field ours 2)
t_reference=$(field reference 2)
printf 'publish %d MiB with 2 earlier releases: %.1f s (zip + 2x zstd --patch-from: %.1f s) ratio %s | peak %d KiB (reference %d KiB)\n' \
    "$(du -sm "$versions/newer" | cut -f1)" "$t_ours" "$t_reference" \
    "$(ratio "$t_ours" "$t_reference")" \
    "$(peak ours)" "$(peak reference)"
printf 'written: full.zip %d B (zip -6 %d B), patches %d B + %d B (zstd -9 %d B + %d B)\n' \
    "$(stat -c %s "$release/full.zip")" "$(stat -c %s "$scratch/full.zip")" \
    "$(stat -c %s "$release/from-1.patch")" "$(stat -c %s "$release/from-2.patch")" \
    "$(stat -c %s "$scratch/from-old.zst")" "$(stat -c %s "$scratch/from-new.zst")"
echo "$(nproc) cores"
rm -rf "$scratch"
