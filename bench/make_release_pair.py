#!/usr/bin/env python3
"""Writes two versions of a game-like release folder for the patch benchmark.

OUT/old and OUT/new hold files of 1 to 64 MiB and a few hundred small ones, half random
(compressed assets) and half repetitive (tables, scripts). The new version changes most large
files in a few places (overwritten ranges, an inserted block, a deleted range), keeps some
unchanged, drops a few and adds a few. Deterministic for a given seed.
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
    args = parser.parse_args()
    rng = random.Random(args.seed)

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
        if fate < 0.15:
            write(os.path.join(args.out, "new", name), old)
        elif fate < 0.20:
            pass  # dropped from the new version
        else:
            write(os.path.join(args.out, "new", name), edited(rng, old))
    for i in range(300):
        name = f"scripts/group{i % 12}/script{i:03d}.lua"
        old = content(rng, rng.randint(1024, 64 * 1024))
        write(os.path.join(args.out, "old", name), old)
        new = old if rng.random() < 0.5 else edited(rng, old)
        write(os.path.join(args.out, "new", name), new)
    for i in range(3):
        write(os.path.join(args.out, "new", f"data/dlc/extra{i}.pak"),
              content(rng, rng.randint(1, 8) * MIB))


if __name__ == "__main__":
    main()
