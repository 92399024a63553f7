#!/usr/bin/env bash
# A start with nothing to update, as the player meets it: the whole release launcher process
# (exec to exit, window on SDL's offscreen driver, the app loader started) against the
# development server, the three targets current. The reference is the curl tool fetching the
# same documents from the same server in the same run, taking turns with the launcher:
#   - the three update manifests, in parallel on three connections like the manifest loaders;
#   - every document the launcher fetched (learnt from the server's log), one after the other
#     on kept-alive connections, as the launcher's transfers reuse theirs.
# Every case starts the same way, `bash -c "exec PROGRAM ..."`; the launcher's folder and
# environment come from the harness, not from an `env` process in front of it.
# Prints the medians (and best) of --rounds rounds and the ratios launcher / curl. Targets:
# launcher median under 150 ms and at most 1.5 times the curl figure for the manifests.
#
#   bench/nochange_bench.sh [--rounds N] [--build-dir DIR] [--work DIR]
#
# Needs root (a network namespace of its own, so port 8640 is free; see
# devserver_bench_common.sh). Data lives under --work (default /tmp/launcher-nochange-bench).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds=15
build_dir="$repo/build/linux-release"
work=/tmp/launcher-nochange-bench
arguments=("$@")
while [[ $# -gt 0 ]]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
source "$repo/bench/devserver_bench_common.sh"
enter_private_network "${arguments[@]}"
build_release

rm -rf "$work"
mkdir -p "$work"
publish_base
mkdir -p "$work/releases/game/data"
echo "game 1" >"$work/releases/game/game.txt"
head -c 100000 /dev/urandom >"$work/releases/game/data/assets.bin"
"${publish_signed[@]}" --cdn "$work/cdn" --os linux --target app_game --version 1.0 \
    --from-dir "$work/releases/game" >/dev/null

install="$work/install"
install_base "$install"
cp -a "$work/releases/game" "$install/Game"
printf '{"update":{"name":"app_game","version":"1.0"}}\n' >"$install/Game/app_game_version.json"

start_devserver
trap stop_devserver EXIT
run_launcher="$(launcher_command "$install")"
launcher_settings=()
while read -r setting; do
    launcher_settings+=(--env "$setting")
done < <(launcher_environment "$install")
marker="$install/app_loader_started"
# The app loader is started detached; the launcher does not wait for it.
await_marker="for i in \$(seq 250); do [[ -f '$marker' ]] && exit 0; sleep 0.02; done; exit 1"

# A first start fills what every later start finds (images, the device ticket) and shows
# which documents a start fetches.
bash -c "$run_launcher" || [[ $? == 2 ]] || { echo "the launcher failed" >&2; exit 1; }
bash -c "$await_marker" || { echo "the app loader was not started" >&2; exit 1; }
mapfile -t documents < <(logged_gets)
manifests=()
for target in "${documents[@]}"; do
    [[ "$target" == */updates/* && "$target" != *.minisig* ]] && manifests+=("http://127.0.0.1:8640$target")
done
(( ${#manifests[@]} == 3 )) || { echo "expected 3 manifest requests, saw: ${documents[*]}" >&2; exit 1; }
all_documents=()
for target in "${documents[@]}"; do
    all_documents+=("http://127.0.0.1:8640$target")
done

python3 "$repo/bench/interleaved_timing.py" --rounds "$rounds" \
    --case launcher --prepare "rm -f '$marker'" --status 2 --check "$await_marker" \
    --cd "$install" "${launcher_settings[@]}" --run ./launcher.exe \
    --case "curl 3 manifests" --run "curl -sf --no-progress-meter -Z --parallel-immediate ${manifests[*]}" \
    --case "curl ${#documents[@]} documents" --run "curl -sf $(printf '%q ' "${all_documents[@]}")"
echo "documents a start fetches: ${documents[*]}"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
