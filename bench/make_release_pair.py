#!/usr/bin/env python3
"""Writes two versions of a game-like release folder for the patch benchmark.

OUT/old and OUT/new hold files of 1 to 64 MiB and a few hundred small ones, half random
(compressed assets) and half repetitive (tables, scripts). The new version changes most large
files in a few places (overwritten ranges, an inserted block, a deleted range), keeps some
unchanged, drops a few and adds a few. Deterministic for a given seed. With --newer, OUT/newer
is a third version made from OUT/new the same way (for publishing with two earlier releases);
OUT/old and OUT/new are the same with or without it.
"""
import argparse
import os
import random

MIB = 1 << 20
WORDS = [b"entity", b"texture", b"sound", b"script", b"level", b"weapon", b"shader",
         b"anim", b"0.125", b"1024", b"true", b"false", b"{", b"}", b";\n"]


def content(rng, size):
    parts = []
    left = size
    while left > 0:
        block = min(left, 64 * 1024)
        if rng.random() < 0.5:
            parts.append(rng.randbytes(block))
        else:
            words = b" ".join(rng.choice(WORDS) for _ in range(block // 5 + 1))
            parts.append(words[:block])
        left -= block
    return b"".join(parts)


def edited(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(3, 12)):
        at = rng.randrange(len(data))
        length = min(rng.randint(256, 32 * 1024), len(data) - at)
        data[at:at + length] = rng.randbytes(length)
    at = rng.randrange(len(data))
    data[at:at] = content(rng, rng.randint(4 * 1024, 256 * 1024))
    at = rng.randrange(len(data))
    del data[at:at + rng.randint(1024, 128 * 1024)]
    return bytes(data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--newer", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    # Its own generator, so that the first two versions do not depend on --newer.
    newer_rng = random.Random(args.seed + 1)

    def write_newer(name, data):
        if not args.newer or data is None:
            return
        if newer_rng.random() >= 0.15:
            data = edited(newer_rng, data)
        write(os.path.join(args.out, "newer", name), data)

    total = 0
    index = 0
    while total < args.size_mib * MIB * 0.97:
        size = min(rng.randint(1, 64) * MIB - rng.randrange(MIB // 2),
                   args.size_mib * MIB - total)
        name = f"data/pack{index // 10}/archive{index:03d}.pak"
        index += 1
        total += size
        old = content(rng, size)
        write(os.path.join(args.out, "old", name), old)
        fate = rng.random()
        new = None
        if fate < 0.15:
            new = old
        elif fate >= 0.20:  # otherwise dropped from the new version
            new = edited(rng, old)
        if new is not None:
            write(os.path.join(args.out, "new", name), new)
        write_newer(name, new)
    for i in range(300):
        name = f"scripts/group{i % 12}/script{i:03d}.lua"
        old = content(rng, rng.randint(1024, 64 * 1024))
        write(os.path.join(args.out, "old", name), old)
        new = old if rng.random() < 0.5 else edited(rng, old)
        write(os.path.join(args.out, "new", name), new)
        write_newer(name, new)
    for i in range(3):
        name = f"data/dlc/extra{i}.pak"
        extra = content(rng, rng.randint(1, 8) * MIB)
        write(os.path.join(args.out, "new", name), extra)
        write_newer(name, extra)
    if args.newer:
        write(os.path.join(args.out, "newer", "data/dlc/extra3.pak"),
              content(newer_rng, 4 * MIB))


if __name__ == "__main__":
    main()
