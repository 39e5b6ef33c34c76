#!/usr/bin/env python3
"""Prints the medians of a hyperfine JSON export and the ratios asked for.

  summarize.py RESULTS.json[,MORE.json...] [OURS/THEIRS[<=TARGET]]...

"list-cache/pacman-Q<=1.5" prints the ratio of the two medians and whether
it meets the target; without "<=TARGET" the ratio alone.
"""
import json
import sys

median = {r["command"]: r["median"] * 1000
          for f in sys.argv[1].split(",") for r in json.load(open(f))["results"]}
for name, ms in median.items():
    print(f"  {name:24s} {ms:8.2f} ms")
for pair in sys.argv[2:]:
    names, _, target = pair.partition("<=")
    ours, theirs = names.split("/")
    ratio = median[ours] / median[theirs]
    verdict = f"target <= {float(target):.2f} " + ("met" if ratio <= float(target) else "MISSED") if target else ""
    print(f"  {ours + ' / ' + theirs:40s} {ratio:6.3f}  {verdict}")
