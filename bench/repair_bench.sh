#!/usr/bin/env bash
# Repair of one damaged file, in one run: the launcher fetching the file's entry of the full
# archive (fetchEntries: its range, inflated, digested, put in place) against the curl tool
# fetching the same byte range from the same nginx, taking turns. Prints each round, then the
# median ratios: bytes fetched / the entry's compressed size (target <= 1.1) and time
# launcher / curl (target <= 1.2). curl writes the range to a file on the same disk; the
# launcher also inflates, digests and flushes the file to the disk before it renames it.
# nginx sends at most BENCH_RATE per second and connection (a player's line, not loopback
# speed, at which the comparison would measure only the disk flush).
#
# Environment: BENCH_GAME_MIB (size of the other files, default 960), BENCH_FILE_MIB (the
# damaged file, default 50), BENCH_ROUNDS (default 5), BENCH_WORK_DIR (default
# /tmp/launcher-repair-bench; the game and its archive stay there for reruns),
# BENCH_BUILD_DIR (default build/bench, a release build), BENCH_RATE (nginx limit_rate,
# default 20m; 0 for none).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
game_mib="${BENCH_GAME_MIB:-960}"
file_mib="${BENCH_FILE_MIB:-50}"
rounds="${BENCH_ROUNDS:-5}"
work="${BENCH_WORK_DIR:-/tmp/launcher-repair-bench}"
build="${BENCH_BUILD_DIR:-$root/build/bench}"
rate="${BENCH_RATE:-20m}"

bench_exe="$build/bench/repair_bench"
if [[ ! -x "$bench_exe" ]]; then
    cmake --preset linux-release -B "$build" >/dev/null
    cmake --build "$build" -j 2 --target repair_bench
fi
command -v nginx >/dev/null || { echo "nginx is needed" >&2; exit 1; }

# The release: files of 32 MiB of game-like data (half noise, half repeated text: deflate
# takes about half), the damaged file among them in the middle of the archive.
release="$work/release"
archive="$work/cdn/game/game.zip"
damaged="data/m/damaged.bin"
stamp="$work/release.done-$game_mib-$file_mib"
if [[ ! -f "$stamp" ]]; then
    rm -rf "$work/release" "$work/cdn" "$work"/release.done-*
    mkdir -p "$release/data/m" "$work/cdn/game"
    make_file() {  # path MiB
        python3 - "$1" "$2" <<'PY'
import os, sys
path, mib = sys.argv[1], int(sys.argv[2])
text = (b"mesh texture level-07 sound npc alpha " * 28)[:1024]
with open(path, "wb") as out:
    for _ in range(mib * 512):
        out.write(os.urandom(1024))
        out.write(text)
PY
    }
    count=$((game_mib / 32))
    for i in $(seq 1 "$count"); do
        folder=a; [[ $i -gt $((count / 2)) ]] && folder=z
        mkdir -p "$release/data/$folder"
        make_file "$release/data/$folder/part$i.bin" 32
    done
    make_file "$release/$damaged" "$file_mib"
    echo "zipping $((game_mib + file_mib)) MiB into $archive"
    (cd "$release" && zip -q -r -1 "$archive" .)
    touch "$stamp"
fi
read -r first last compressed < <("$bench_exe" range "$archive" "$damaged")
echo "entry of $damaged: bytes $first-$last, compressed $compressed; nginx limit_rate $rate"

server_pid=""
game="$work/game"
cleanup() {
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$game" "$work/curl.out"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$port;
        root $work/cdn;
        limit_rate $rate;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
server_pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -sfI "$url/game/game.zip" >/dev/null 2>&1 && break; sleep 0.1; done

# The installed game holds only the damaged file: the others are not looked at.
mkdir -p "$game/$(dirname "$damaged")"
byte_ratios=()
time_ratios=()
for round in $(seq 1 "$rounds"); do
    cp "$release/$damaged" "$game/$damaged"
    dd if=/dev/zero of="$game/$damaged" bs=1M count=1 seek=3 conv=notrunc status=none
    out="$("$bench_exe" mend "$url" /game/game.zip "$archive" "$game" "$damaged")"
    bytes="${out#bytes=}"; bytes="${bytes%% *}"
    seconds="${out##*seconds=}"
    cmp -s "$release/$damaged" "$game/$damaged" || { echo "round $round: file not mended" >&2; exit 1; }
    curl_seconds="$(curl -s -r "$first-$last" -o "$work/curl.out" -w '%{time_total}' "$url/game/game.zip")"
    byte_ratio="$(python3 -c "print(f'{$bytes / $compressed:.4f}')")"
    time_ratio="$(python3 -c "print(f'{$seconds / $curl_seconds:.3f}')")"
    byte_ratios+=("$byte_ratio")
    time_ratios+=("$time_ratio")
    echo "round $round: launcher $bytes bytes in ${seconds}s, curl $((last - first + 1)) bytes in ${curl_seconds}s: bytes/entry $byte_ratio, time $time_ratio"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "median: bytes fetched / compressed entry $(median "${byte_ratios[@]}") (target <= 1.1), time launcher / curl $(median "${time_ratios[@]}") (target <= 1.2)"
