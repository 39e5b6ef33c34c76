#!/usr/bin/env python3
"""Fills a generated system's package cache for the benchmark.

  generate_cache.py ROOT --packages N --files M

Takes package names from ROOT's local database (and makes up names for the
rest), gives each package several versions, the installed one among them,
and adds ".sig" files until the cache holds M files. Archives are sparse
files of plausible sizes. The same seed gives the same cache.
"""
import argparse
import os
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--packages", type=int, default=1500)
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    local = os.path.join(args.root, "var/lib/pacman/local")
    installed = []
    for entry in sorted(os.listdir(local)):
        if entry == "ALPM_DB_VERSION":
            continue
        name, ver, rel = entry.rsplit("-", 2)
        installed.append((name, f"{ver}-{rel}"))
    packages = installed[: args.packages]
    while len(packages) < args.packages:
        packages.append((f"removed-pkg{len(packages):05d}", "1.0-1"))
    cache = os.path.join(args.root, "var/cache/pacman/pkg")
    os.makedirs(cache, exist_ok=True)
    archives = []
    budget = int(args.files * 0.9)
    for i, (name, version) in enumerate(packages):
        count = max(1, budget // args.packages + (1 if i < budget % args.packages else 0))
        versions = {version} | {f"{rng.randint(0, 9)}.{rng.randint(0, 99)}-{rng.randint(1, 3)}" for _ in range(count * 2)}
        for v in sorted(versions)[:count]:
            archives.append(f"{name}-{v}-x86_64.pkg.tar.zst")
    for file in archives:
        with open(os.path.join(cache, file), "wb") as f:
            f.truncate(rng.randint(10_000, 50_000_000))
    for file in rng.sample(archives, min(len(archives), args.files - len(archives))):
        with open(os.path.join(cache, file + ".sig"), "wb") as f:
            f.write(b"\0" * 566)


if __name__ == "__main__":
    main()
