#!/usr/bin/env bash
# One large download over loopback, in one run: the launcher's downloadToFile against the curl
# tool, same file, same server, taking turns. Prints each round's timings and throughput ratio
# (launcher / curl), then the median and the worst round's ratio and the peak resident memory
# of both. Targets: ratio >= 0.95 in every round, launcher peak RSS < 32 MiB.
#
# Environment: BENCH_SIZE_MIB (default 1024), BENCH_ROUNDS (default 5),
# BENCH_WORK_DIR (default /tmp/launcher-download-bench; the payload stays there for reruns),
# BENCH_BUILD_DIR (default build/bench, a release build), BENCH_SERVER (nginx or builtin;
# default nginx when installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${BENCH_SIZE_MIB:-1024}"
rounds="${BENCH_ROUNDS:-5}"
work="${BENCH_WORK_DIR:-/tmp/launcher-download-bench}"
build="${BENCH_BUILD_DIR:-$root/build/bench}"
server_kind="${BENCH_SERVER:-$(command -v nginx >/dev/null 2>&1 && echo nginx || echo builtin)}"

bench_exe="$build/bench/download_bench"
if [[ ! -x "$bench_exe" ]]; then
    cmake --preset linux-release -B "$build" >/dev/null
    cmake --build "$build" -j 2 --target download_bench
fi

mkdir -p "$work/cdn"
payload="$work/cdn/payload.bin"
want_bytes=$((size_mib * 1024 * 1024))
if [[ ! -f "$payload" || "$(stat -c %s "$payload")" != "$want_bytes" ]]; then
    echo "writing a ${size_mib} MiB payload of random bytes to $payload"
    head -c "$want_bytes" /dev/urandom >"$payload"
fi

server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -f "$work/curl.out" "$work/launcher.out"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

if [[ "$server_kind" == nginx ]]; then
    port="$(free_port)"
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
    }
}
CONF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
    server_pid=$!
    url="http://127.0.0.1:$port"
    for _ in $(seq 50); do curl -sfI "$url/payload.bin" >/dev/null 2>&1 && break; sleep 0.1; done
else
    coproc SERVER { "$bench_exe" serve "$work/cdn"; }
    server_pid=$SERVER_PID
    read -r line <&"${SERVER[0]}"
    url="${line#url=}"
fi
echo "server: $server_kind at $url, payload ${size_mib} MiB"

have_time=0
[[ -x /usr/bin/time ]] && have_time=1

curl_rss="n/a"
launcher_rss=""
run_curl() {
    rm -f "$work/curl.out"
    sync
    if [[ $have_time == 1 ]]; then
        curl_line="$(/usr/bin/time -f 'rss_kib=%M' curl -s -o "$work/curl.out" -w 'seconds=%{time_total}\n' "$url/payload.bin" 2>"$work/curl.time")"
        curl_rss="$(sed -n 's/rss_kib=//p' "$work/curl.time")"
    else
        curl_line="$(curl -s -o "$work/curl.out" -w 'seconds=%{time_total}\n' "$url/payload.bin")"
    fi
    curl_s="${curl_line#seconds=}"
    [[ "$(stat -c %s "$work/curl.out")" == "$want_bytes" ]] || { echo "curl fetched a wrong size" >&2; exit 1; }
    rm -f "$work/curl.out"
}

run_launcher() {
    rm -f "$work/launcher.out"
    sync
    launcher_line="$("$bench_exe" fetch "$url" /payload.bin "$work/launcher.out")"
    launcher_s="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$launcher_line")"
    launcher_rss="$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$launcher_line")"
    cmp -s "$payload" "$work/launcher.out" || { echo "the launcher's copy differs from the payload" >&2; exit 1; }
    rm -f "$work/launcher.out"
}

# Alternate which one goes first, and let the disk write back the previous copy (untimed) before
# each run: otherwise the second writer of a round meets the first one's dirty pages and its
# round's ratio says more about the order than about the downloader.
curl_times=()
launcher_times=()
for round in $(seq "$rounds"); do
    if ((round % 2)); then run_curl; run_launcher; else run_launcher; run_curl; fi
    printf 'round %d: curl %.3f s, launcher %.3f s, ratio %.3f (%s)\n' "$round" "$curl_s" "$launcher_s" \
        "$(python3 -c "print($curl_s / $launcher_s)")" "$launcher_line"
    curl_times+=("$curl_s")
    launcher_times+=("$launcher_s")
done

python3 - "$size_mib" "$launcher_rss" "$curl_rss" "${curl_times[*]}" "${launcher_times[*]}" <<'PY'
import statistics
import sys
size_mib, launcher_rss, curl_rss = float(sys.argv[1]), sys.argv[2], sys.argv[3]
curl = [float(t) for t in sys.argv[4].split()]
launcher = [float(t) for t in sys.argv[5].split()]
ratios = [c / l for c, l in zip(curl, launcher)]
print(f"curl:     {size_mib / statistics.median(curl):8.1f} MiB/s median ({statistics.median(curl):.3f} s), peak RSS {curl_rss} KiB")
print(f"launcher: {size_mib / statistics.median(launcher):8.1f} MiB/s median ({statistics.median(launcher):.3f} s), peak RSS {launcher_rss} KiB")
print(f"throughput ratio launcher/curl: median {statistics.median(ratios):.3f}, worst round {min(ratios):.3f}"
      f" (target >= 0.95 in every round)")
print(f"launcher peak RSS: {int(launcher_rss) / 1024:.1f} MiB (target < 32 MiB)")
PY
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
