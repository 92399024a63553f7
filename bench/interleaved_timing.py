#!/usr/bin/env python3
"""Times whole commands against each other in one run, taking turns.

    interleaved_timing.py --rounds N [--warmup N] \
        --case NAME [--prepare SHELL] [--check SHELL] [--status N] [--cd DIR] \
            [--env NAME=VALUE ...] --run SHELL \
        --case NAME ...

Every round runs each case's `--prepare` (untimed), then its `--run` (timed, exec to exit),
then its `--check` (untimed; a non-zero status aborts the benchmark, as does an exit status of
`--run` other than `--status`, default 0). `--cd` and `--env` give `--run` its working folder
and extra environment without a process of their own (an `env` in front of a command costs
milliseconds that the reference tool would not pay). The order of the cases
turns every round, so no case always runs first on a cache the other one warmed. Prints per
case the median, best and worst wall time, then the ratio of the first case's median (and
best) to every other case's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def parse(argv):
    rounds, warmup, cases = 10, 1, []
    i = 0
    while i < len(argv):
        option = argv[i]
        value = argv[i + 1] if i + 1 < len(argv) else None
        if value is None:
            sys.exit(f"{option} needs a value")
        if option == "--rounds":
            rounds = int(value)
        elif option == "--warmup":
            warmup = int(value)
        elif option == "--case":
            cases.append({"name": value, "prepare": None, "check": None, "run": None,
                          "status": 0, "cd": None, "env": {}})
        elif option in ("--prepare", "--check", "--run") and cases:
            cases[-1][option[2:]] = value
        elif option == "--status" and cases:
            cases[-1]["status"] = int(value)
        elif option == "--cd" and cases:
            cases[-1]["cd"] = value
        elif option == "--env" and cases and "=" in value:
            name, _, setting = value.partition("=")
            cases[-1]["env"][name] = setting
        else:
            sys.exit(f"unknown or misplaced option {option}")
        i += 2
    if len(cases) < 2 or any(case["run"] is None for case in cases):
        sys.exit("at least two cases, each with --run")
    return rounds, warmup, cases


def shell(command, what):
    if command is None:
        return
    result = subprocess.run(["bash", "-c", command])
    if result.returncode != 0:
        sys.exit(f"{what} failed with status {result.returncode}: {command}")


def timed(case):
    shell(case["prepare"], f"{case['name']} prepare")
    start = time.perf_counter()
    result = subprocess.run(["bash", "-c", "exec " + case["run"]], stdout=subprocess.DEVNULL,
                            cwd=case["cd"], env={**os.environ, **case["env"]})
    elapsed = time.perf_counter() - start
    if result.returncode != case["status"]:
        sys.exit(f"{case['name']} ended with status {result.returncode}: {case['run']}")
    shell(case["check"], f"{case['name']} check")
    return elapsed


def main():
    rounds, warmup, cases = parse(sys.argv[1:])
    for _ in range(warmup):
        for case in cases:
            timed(case)
    times = {case["name"]: [] for case in cases}
    for round_index in range(rounds):
        order = cases if round_index % 2 == 0 else list(reversed(cases))
        for case in order:
            times[case["name"]].append(timed(case))
    first = cases[0]["name"]
    for case in cases:
        values = times[case["name"]]
        print(f"{case['name']:<28} median {statistics.median(values) * 1000:9.1f} ms  "
              f"best {min(values) * 1000:9.1f} ms  worst {max(values) * 1000:9.1f} ms  "
              f"({len(values)} rounds)")
    for case in cases[1:]:
        name = case["name"]
        print(f"ratio {first} / {name}: median {statistics.median(times[first]) / statistics.median(times[name]):.3f}"
              f"  best {min(times[first]) / min(times[name]):.3f}")


if __name__ == "__main__":
    main()
