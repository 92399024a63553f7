#!/usr/bin/env bash
# A first install of the game, as the player meets it: the whole release launcher process (exec
# to exit, window on SDL's offscreen driver) fetching the game's full archive from the
# development server, checking its SHA-256 and unpacking it, the launcher and app loader
# already current. The references do the same transfer and unpacking with the standard tools,
# in the same run, taking turns with the launcher:
#   - `curl -o` of the archive, then `unzip -o`;
#   - the same with `sha256sum` of the archive in between (the launcher verifies the digest).
# Prints the medians (and best) of --rounds rounds and the ratios launcher / reference.
# Also prints the launcher's peak resident memory over its runs (/usr/bin/time). Targets: at most
# 0.8 against curl + unzip; peak memory under 48 MiB whatever the game's size.
#
#   bench/fullupdate_bench.sh [--size-mib N] [--rounds N] [--build-dir DIR] [--work DIR]
#
# Needs root (a network namespace of its own, so port 8640 is free; see
# devserver_bench_common.sh). The game release is generated under --work (default
# /tmp/launcher-fullupdate-bench) by make_release_pair.py and kept for runs of the same size.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mib=1024
rounds=3
build_dir="$repo/build/linux-release"
work=/tmp/launcher-fullupdate-bench
arguments=("$@")
while [[ $# -gt 0 ]]; do
    case "$1" in
        --size-mib) size_mib="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
source "$repo/bench/release_bench_common.sh"
source "$repo/bench/devserver_bench_common.sh"
require_outside_repo "$work"
enter_private_network "${arguments[@]}"
build_release

mkdir -p "$work"
generated_versions "$work/versions-$size_mib" "$size_mib"
game="$work/versions-$size_mib/new"
publish_base
"${publish_signed[@]}" --cdn "$work/cdn" --os linux --target app_game --version 2 --from-dir "$game" >/dev/null
archive_path="prod/global/updates/vesk/app/game/2/full.zip"
[[ -f "$work/cdn/$archive_path" ]] || { echo "no archive at $archive_path" >&2; exit 1; }
archive_url="http://127.0.0.1:8640/gc/static/$archive_path"

install="$work/install"
install_base "$install"
reference="$work/reference"
start_devserver
trap 'stop_devserver; rm -rf "$install" "$reference"' EXIT
sync

marker="$install/app_loader_started"
await_marker="for i in \$(seq 250); do [[ -f '$marker' ]] && exit 0; sleep 0.02; done; exit 1"
installed="[[ -f '$install/Game/app_game_version.json' ]] && $await_marker"
unpacked="[[ -n \"\$(ls -A '$reference/Game')\" ]]"
reset_reference="rm -rf '$reference' && mkdir -p '$reference'"

peak_rss="$work/launcher_peak_rss_kib"
rm -f "$peak_rss"
python3 "$repo/bench/interleaved_timing.py" --rounds "$rounds" --warmup 0 \
    --case launcher --prepare "rm -rf '$install/Game' '$marker'" --status 2 --check "$installed" \
    --run "/usr/bin/time -a -o '$peak_rss' -f %M $(launcher_command "$install")" \
    --case "curl + unzip" --prepare "$reset_reference" --check "$unpacked" \
    --run "bash -c 'curl -sf -o $reference/full.zip $archive_url && unzip -q -o $reference/full.zip -d $reference/Game'" \
    --case "curl + sha256sum + unzip" --prepare "$reset_reference" --check "$unpacked" \
    --run "bash -c 'curl -sf -o $reference/full.zip $archive_url && sha256sum $reference/full.zip && unzip -q -o $reference/full.zip -d $reference/Game'"
diff -r "$game" "$install/Game" --exclude app_game_version.json >/dev/null ||
    { echo "the installed game differs from the release" >&2; exit 1; }
python3 - "$peak_rss" <<'PY'
import sys
values = [int(line) for line in open(sys.argv[1]) if line.strip().isdigit()]
print(f"launcher peak RSS: max {max(values) / 1024:.1f} MiB, min {min(values) / 1024:.1f} MiB"
      f" over {len(values)} runs (target < 48 MiB)")
PY
echo "archive $(stat -c %s "$work/cdn/$archive_path") B of a $(du -sm "$game" | cut -f1) MiB game;" \
    "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
