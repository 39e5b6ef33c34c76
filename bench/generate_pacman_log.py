#!/usr/bin/env python3
"""Writes a pacman log of about the size asked for, as years of use write it.

  generate_pacman_log.py FILE --size BYTES [--seed S]

Runs of pacman one an hour: mostly full upgrades (-Syu: refresh, hooks,
a transaction of 1 to 60 upgrades with scriptlet output and .pacnew
warnings, post-transaction hooks), some installs and removals, refreshes
without a transaction. The first tenth is in the old time form ("[2014-08-02
12:34]") as pacman before 5.2 wrote it, the rest in the ISO form with offset.
The same seed gives the same log.
"""
import argparse
import random
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    names = [f"pkg{i:04d}" for i in range(1500)]
    versions = {n: 1 for n in names}
    t = 1400000000
    written = 0
    with open(args.file, "w") as out:
        while written < args.size:
            t += 3600
            if written < args.size // 10:
                stamp = "[" + time.strftime("%Y-%m-%d %H:%M", time.gmtime(t)) + "]"
            else:
                stamp = "[" + time.strftime("%Y-%m-%dT%H:%M:%S+0000", time.gmtime(t)) + "]"
            lines = []
            kind = rng.random()
            if kind < 0.75:
                lines += ["[PACMAN] Running 'pacman -Syu'", "[PACMAN] synchronizing package lists",
                          "[PACMAN] starting full system upgrade",
                          "[ALPM] running '00-snapshot.hook'...", "[ALPM] transaction started"]
                for name in rng.sample(names, rng.randint(1, 60)):
                    old = versions[name]
                    versions[name] += 1
                    lines.append(f"[ALPM] upgraded {name} ({old}.0-1 -> {old + 1}.0-1)")
                    if rng.random() < 0.05:
                        lines.append(f"[ALPM-SCRIPTLET] ==> Updating {name} caches...")
                    if rng.random() < 0.01:
                        lines.append(f"[ALPM] warning: /etc/{name}.conf installed as /etc/{name}.conf.pacnew")
                lines += ["[ALPM] transaction completed",
                          "[ALPM] running '30-systemd-daemon-reload.hook'...",
                          "[ALPM] running '60-mkinitcpio-remove.hook'..."]
            elif kind < 0.85:
                picked = rng.sample(names, rng.randint(1, 3))
                lines += [f"[PACMAN] Running 'pacman -S {' '.join(picked)}'", "[ALPM] transaction started"]
                lines += [f"[ALPM] reinstalled {n} ({versions[n]}.0-1)" for n in picked]
                lines.append("[ALPM] transaction completed")
            elif kind < 0.92:
                name = rng.choice(names)
                lines += [f"[PACMAN] Running 'pacman -Rs {name}'", "[ALPM] transaction started",
                          f"[ALPM] removed {name} ({versions[name]}.0-1)", "[ALPM] transaction completed"]
            else:
                lines += ["[PACMAN] Running 'pacman -Sy'", "[PACMAN] synchronizing package lists"]
            text = "".join(f"{stamp} {line}\n" for line in lines)
            out.write(text)
            written += len(text)


if __name__ == "__main__":
    main()
