# Shared by the benchmarks that time the whole launcher process against the development server
# (nochange_bench.sh, fullupdate_bench.sh); sourced, not run. Expects `repo`, `build_dir` and
# `work` to be set.
#
# The deployment's addresses name port 8640 on loopback. So that a benchmark neither meets
# another server there nor disturbs one, each benchmark runs in a network namespace of its own
# (`enter_private_network` re-runs the script under `unshare --net`; needs root).

enter_private_network() {
    if [[ -z "${BENCH_IN_PRIVATE_NETWORK:-}" ]]; then
        exec unshare --net env BENCH_IN_PRIVATE_NETWORK=1 "$0" "$@"
    fi
    ip link set lo up
}

# build_release: the release launcher, its patch library, the publisher and the server.
build_release() {
    if [[ ! -f "$build_dir/build.ninja" ]]; then
        cmake --preset linux-release -B "$build_dir" -S "$repo" >/dev/null
    fi
    ninja -C "$build_dir" -j2 launcher expapply launcher-publish launcher-devserver >/dev/null
    publish="$build_dir/tools/launcher-publish"
    # Every document is signed with the development key the default deployment trusts: the
    # launcher refuses unsigned manifests and portal documents.
    publish_signed=("$publish" --sign-key "$repo/deploy/default/dev_signing.key")
}

# publish_base: portal documents, the launcher's own release (the build being measured, so its
# update finds nothing to do) and an app loader that notes its start, in $work/cdn and
# $work/portal. Sets `launcher_version`.
publish_base() {
    rm -rf "$work/cdn" "$work/portal" "$work/releases"
    launcher_version="$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$repo/deploy/default/launcher_version.json")"
    mkdir -p "$work/releases/launcher" "$work/releases/loader"
    cp "$build_dir/Launcher/launcher.exe" "$build_dir/expapply/libexpapply.so" "$work/releases/launcher/"
    printf '#!/bin/sh\n: >"$(dirname "$0")/../app_loader_started"\n' >"$work/releases/loader/ZOzar.exe"
    chmod 755 "$work/releases/loader/ZOzar.exe"
    "${publish_signed[@]}" --portal-docs --portal "$work/portal" --cdn "$work/cdn" >/dev/null
    "${publish_signed[@]}" --cdn "$work/cdn" --os linux --target launcher --version "$launcher_version" \
        --from-dir "$work/releases/launcher" >/dev/null
    "${publish_signed[@]}" --cdn "$work/cdn" --os linux --target app_loader --version 1.0.0 \
        --from-dir "$work/releases/loader" >/dev/null
}

# install_base DIR: a launcher folder with the current launcher and app loader, no game.
install_base() {
    local folder="$1"
    rm -rf "$folder"
    mkdir -p "$folder/storage" "$folder/Loader" "$folder/home"
    cp "$work/releases/launcher/"* "$folder/"
    cp "$work/releases/loader/ZOzar.exe" "$folder/Loader/"
    printf '{"update":{"name":"app_loader","version":"1.0.0","arch":"x64"}}\n' \
        >"$folder/storage/app_loader_version.json"
}

# launcher_environment DIR: the settings (NAME=VALUE, one a line) the launcher of DIR runs
# with, as a user would, without a display.
launcher_environment() {
    local folder="$1"
    printf '%s\n' SDL_VIDEODRIVER=offscreen LAUNCHER_NO_MESSAGE_BOX=1 "HOME=$folder/home" \
        "XDG_CONFIG_HOME=$folder/home/config" "XDG_DATA_HOME=$folder/home/data"
}

# launcher_command DIR: runs the launcher of DIR in DIR, with launcher_environment.
launcher_command() {
    local folder="$1" settings
    mapfile -t settings < <(launcher_environment "$folder")
    printf 'env -C %q' "$folder"
    printf ' %q' "${settings[@]}"
    printf ' ./launcher.exe'
}

# start_devserver: serves $work/portal and $work/cdn on port 8640; the request log is
# $work/requests.log.
start_devserver() {
    rm -f "$work/requests.log" "$work/devserver.out"
    "$build_dir/tools/launcher-devserver" --port 8640 --portal "$work/portal" --cdn "$work/cdn" \
        --rum-out "$work/rum.jsonl" --log "$work/requests.log" >"$work/devserver.out" 2>&1 &
    devserver_pid=$!
    for _ in $(seq 100); do
        grep -q "launcher-devserver:" "$work/devserver.out" 2>/dev/null && return
        kill -0 "$devserver_pid" 2>/dev/null || { cat "$work/devserver.out" >&2; exit 1; }
        sleep 0.1
    done
    echo "the development server did not start" >&2
    exit 1
}

stop_devserver() {
    if [[ -n "${devserver_pid:-}" ]]; then
        kill "$devserver_pid" 2>/dev/null || true
        wait "$devserver_pid" 2>/dev/null || true
        devserver_pid=""
    fi
}

# logged_gets: the targets of the GET requests logged since the log was last cut, in order.
logged_gets() {
    sleep 0.5  # the server writes its log every 200 ms
    awk '$2 == "GET" {print $3}' "$work/requests.log"
    : >"$work/requests.log"
}
