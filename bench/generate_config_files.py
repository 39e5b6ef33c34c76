#!/usr/bin/env python3
"""Gives a generated system the file lists and configuration files of a real one.

  generate_config_files.py ROOT [--files N] [--seed S]

Rewrites the files entry of every package in ROOT's local database with
about N files a package (an Arch system of 1,200 packages owns some 150,000),
makes every tenth package own one to four backup files under /etc, with
their MD5 in %BACKUP% as pacman -U writes it, writes those files (a third
edited since), a .pacnew beside one in twenty and a few .pacsave files of
removed packages. The same seed gives the same system.
"""
import argparse
import hashlib
import os
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--files", type=int, default=120)
    parser.add_argument("--seed", type=int, default=11)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    local = os.path.join(args.root, "var/lib/pacman/local")
    etc = os.path.join(args.root, "etc")
    for entry in sorted(os.listdir(local)):
        if entry == "ALPM_DB_VERSION":
            continue
        name = entry.rsplit("-", 2)[0]
        files = ["usr/", "usr/share/", f"usr/share/{name}/", "usr/lib/", f"usr/lib/{name}/"]
        for i in range(max(1, int(rng.gauss(args.files, args.files / 3)))):
            files.append(f"usr/{rng.choice(('share', 'lib'))}/{name}/file{i:04d}.dat")
        backups = []
        if rng.random() < 0.1:
            files += ["etc/", f"etc/{name}/"]
            for i in range(rng.randint(1, 4)):
                path = f"etc/{name}/{name}{i}.conf"
                text = f"# {name} configuration {i}\nsetting = {rng.randint(0, 999)}\n" * 20
                files.append(path)
                backups.append((path, hashlib.md5(text.encode()).hexdigest()))
                os.makedirs(os.path.join(etc, name), exist_ok=True)
                edited = rng.random() < 0.33
                with open(os.path.join(args.root, path), "w") as f:
                    f.write(text + ("# edited\n" if edited else ""))
                if rng.random() < 0.05:
                    with open(os.path.join(args.root, path + ".pacnew"), "w") as f:
                        f.write(text + "new = 1\n")
        files.sort()
        with open(os.path.join(local, entry, "files"), "w") as f:
            f.write("%FILES%\n" + "".join(p + "\n" for p in files) + "\n")
            if backups:
                f.write("%BACKUP%\n" + "".join(f"{p}\t{h}\n" for p, h in backups) + "\n")
    for i in range(5):
        os.makedirs(os.path.join(etc, f"removed{i}"), exist_ok=True)
        with open(os.path.join(etc, f"removed{i}", "removed.conf.pacsave"), "w") as f:
            f.write("kept = yes\n")


if __name__ == "__main__":
    main()
