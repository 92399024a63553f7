# Shared by the benchmarks that time the patch and publishing tools on generated release
# folders (patch_bench.sh, publish_bench.sh); sourced, not run. Expects `repo`, and `scratch`
# before `run` is used.

# need COMMAND PACKAGE: installs PACKAGE from the archive when COMMAND is missing.
need() {
    command -v "$1" >/dev/null 2>&1 && return
    echo "installing $2" >&2
    apt-get install -y "$2" >/dev/null
}

need_timing_tools() {
    need zstd zstd
    [[ -x /usr/bin/time ]] || need /usr/bin/time time
}

# require_outside_repo DIR: generated data never lands in the repository.
require_outside_repo() {
    case "$1" in "$repo"*) echo "--work must lie outside the repository" >&2; exit 2 ;; esac
}

# generated_versions DIR SIZE_MIB [--newer]: the benchmark's release versions in DIR, made
# once and kept for later runs of the same size.
generated_versions() {
    local folder="$1" size_mib="$2"; shift 2
    if [[ ! -f "$folder/.complete" ]]; then
        rm -rf "$folder"
        echo "generating ${size_mib} MiB release versions in $folder" >&2
        python3 "$repo/bench/make_release_pair.py" "$folder" --size-mib "$size_mib" "$@"
        touch "$folder/.complete"
    fi
}

# run LABEL COMMAND...: appends "LABEL seconds peak_kib" to $scratch/times.
run() {
    local label="$1"; shift
    /usr/bin/time -f "$label %e %M" -a -o "$scratch/times" "$@" >/dev/null
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
