#!/usr/bin/env python3
"""hyperfine in rounds: the commands take turns, so that a machine whose speed
drifts while the benchmark runs (a shared VM can change by 40 % within a
minute) slows all of them alike instead of whichever ran at that moment.

  rounds.py [hyperfine's options and commands]

Takes hyperfine's arguments. `--runs N` is spread over rounds in which every
command runs ROUND_RUNS times (2); `--warmup W` is done in the first round
only; `--export-json FILE` receives every command's times of all rounds and
their median, in hyperfine's form ({"results": [{"command", "median",
"mean", "times"}]}), for summarize.py.
"""
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

ROUND_RUNS = 2


def main(args):
    runs, warmup, export, rest = 10, 0, None, []
    it = iter(args)
    for arg in it:
        if arg == "--runs":
            runs = int(next(it))
        elif arg == "--warmup":
            warmup = int(next(it))
        elif arg == "--export-json":
            export = next(it)
        else:
            rest.append(arg)
    times = {}
    # Beside the export: a system entered by chroot may have no /tmp.
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(export or "."))) as scratch:
        part = os.path.join(scratch, "round.json")
        for round_number in range(math.ceil(runs / ROUND_RUNS)):
            count = min(ROUND_RUNS, runs - round_number * ROUND_RUNS)
            first = ["--warmup", str(warmup)] if round_number == 0 and warmup else []
            done = subprocess.run(["hyperfine", *rest, *first, "--runs", str(count),
                                   "--export-json", part])
            if done.returncode != 0:
                return done.returncode
            for result in json.load(open(part))["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    if export:
        results = [{"command": name, "median": statistics.median(values),
                    "mean": statistics.mean(values), "times": values}
                   for name, values in times.items()]
        with open(export, "w") as out:
            json.dump({"results": results}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
