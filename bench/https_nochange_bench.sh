#!/usr/bin/env bash
# A start with nothing to update over HTTPS: the whole release launcher process (exec to exit,
# window on SDL's offscreen driver, the app loader started) against nginx serving the published
# site with TLS on port 8640, its certificate issued by a root made here with openssl. The
# launcher is built with a copy of the default deployment whose addresses say https, and
# trusts a CA bundle of the system's roots plus that root, named by SSL_CERT_FILE; curl is
# given the same bundle. References, timed in the same run, taking turns with the launcher:
#   - curl fetching every document the launcher fetched (learnt from nginx's log) in one
#     process with --parallel, its connections and TLS sessions shared between the transfers;
#   - curl fetching them one after the other on kept-alive connections.
# Prints the medians (and best) of --rounds rounds and the ratios launcher / curl, then the
# processor time (user + system) of a start and of the parallel curl, medians of 5 runs.
#
#   bench/https_nochange_bench.sh [--rounds N] [--build-dir DIR] [--work DIR]
#
# Needs root (a network namespace of its own, see devserver_bench_common.sh), nginx and
# openssl. Data lives under --work (default /tmp/launcher-https-nochange-bench); the build
# (default build/linux-release-https) is a release build of its own, for its deployment.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds=15
build_dir="$repo/build/linux-release-https"
work=/tmp/launcher-https-nochange-bench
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

# The default deployment with https addresses, kept beside the build that compiles it in.
deployment="$build_dir/https-deployment"
mkdir -p "$deployment"
cp -a "$repo/deploy/default/." "$deployment/"
sed -i 's#"http://#"https://#g' "$deployment/url_config.json"
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake --preset linux-release -B "$build_dir" -S "$repo" \
        -DLAUNCHER_DEPLOYMENT="$deployment" >/dev/null
fi
build_release

rm -rf "$work"
mkdir -p "$work/tls" "$work/nginx"
tls="$work/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout "$tls/root.key" -out "$tls/root.pem" -subj "/CN=Launcher bench root" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/root.pem" -CAkey "$tls/root.key" \
    -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
# A bundle the size a player's system has, so reading it costs what it costs there.
system_bundle=/etc/ssl/certs/ca-certificates.crt
if [[ -f "$system_bundle" ]]; then
    cat "$system_bundle" "$tls/root.pem" >"$tls/bundle.pem"
else
    cp "$tls/root.pem" "$tls/bundle.pem"
fi
bundle_roots="$(grep -c 'BEGIN CERTIFICATE' "$tls/bundle.pem")"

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

# The site as the development server lays it out: the portal at the root, the CDN below
# /gc/static, telemetry accepted and dropped.
n="$work/nginx"
cat >"$n/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $n/nginx.pid;
error_log $n/error.log;
events { worker_connections 256; }
http {
    log_format plain '\$request_method \$request_uri \$status';
    access_log $n/access.log plain;
    client_body_temp_path $n;
    proxy_temp_path $n;
    fastcgi_temp_path $n;
    uwsgi_temp_path $n;
    scgi_temp_path $n;
    server {
        listen 127.0.0.1:8640 ssl;
        ssl_certificate $tls/server.pem;
        ssl_certificate_key $tls/server.key;
        ssl_session_cache shared:TLS:1m;
        root $work/portal;
        location /gc/static/ { alias $work/cdn/; }
        location /prod/log { return 204; }
        location /prod/crash { return 204; }
    }
}
EOF
nginx -c "$n/nginx.conf" -p "$n" &
nginx_pid=$!
trap 'kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8640) 2>/dev/null && break
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$n/error.log" >&2; exit 1; }
    sleep 0.1
done

launcher_settings=(--env "SSL_CERT_FILE=$tls/bundle.pem")
while read -r setting; do
    launcher_settings+=(--env "$setting")
done < <(launcher_environment "$install")
run_launcher="$(launcher_command "$install")"
run_launcher="${run_launcher% ./launcher.exe} SSL_CERT_FILE=$(printf %q "$tls/bundle.pem") ./launcher.exe"
marker="$install/app_loader_started"
# The app loader is started detached; the launcher does not wait for it.
await_marker="for i in \$(seq 250); do [[ -f '$marker' ]] && exit 0; sleep 0.02; done; exit 1"

# A first start fills what every later start finds (images, the device ticket) and shows
# which documents a start fetches.
bash -c "$run_launcher" || [[ $? == 2 ]] || { echo "the launcher failed" >&2; exit 1; }
bash -c "$await_marker" || { echo "the app loader was not started" >&2; exit 1; }
sleep 0.3
mapfile -t documents < <(awk '$1 == "GET" {print $2}' "$n/access.log")
(( ${#documents[@]} > 3 )) || { echo "the start fetched too little over HTTPS: ${documents[*]}" >&2; exit 1; }
urls=()
for target in "${documents[@]}"; do
    urls+=("https://127.0.0.1:8640$target")
done
curl_parallel="curl -sf --no-progress-meter --cacert $tls/bundle.pem --parallel $(printf '%q ' "${urls[@]}")"
curl_serial="curl -sf --no-progress-meter --cacert $tls/bundle.pem $(printf '%q ' "${urls[@]}")"

python3 "$repo/bench/interleaved_timing.py" --rounds "$rounds" \
    --case "launcher https" --prepare "rm -f '$marker'" --status 2 --check "$await_marker" \
    --cd "$install" "${launcher_settings[@]}" --run ./launcher.exe \
    --case "curl ${#urls[@]} docs --parallel" --run "$curl_parallel" \
    --case "curl ${#urls[@]} docs in turn" --run "$curl_serial"

# Processor time of whole processes (user + system, the children included), medians of 5.
cpu_seconds() {
    python3 - "$@" <<'EOF'
import os, statistics, subprocess, sys
samples = []
for _ in range(5):
    before = os.times()
    subprocess.run(["bash", "-c", sys.argv[1]], stdout=subprocess.DEVNULL)
    subprocess.run(["bash", "-c", sys.argv[2]]) if len(sys.argv) > 2 else None
    after = os.times()
    samples.append(after.children_user + after.children_system
                   - before.children_user - before.children_system)
print(f"{statistics.median(samples) * 1000:.0f} ms")
EOF
}
echo "processor time per run: launcher https $(cpu_seconds "rm -f '$marker'; $run_launcher; true" "$await_marker"), curl --parallel $(cpu_seconds "$curl_parallel")"
echo "documents a start fetches (${#documents[@]}): ${documents[*]}"
echo "CA bundle: $bundle_roots roots; nginx TLS on 127.0.0.1:8640, HTTP/1.1"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
