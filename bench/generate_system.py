#!/usr/bin/env python3
"""Writes a large Arch system for benchmarks straight into database files.

  generate_system.py OUT --installed N --foreign F --repo NAME:COUNT ... [--files N]

OUT/etc/pacman.conf names the repositories in the order given; each sync
database OUT/var/lib/pacman/sync/NAME.db is a gzip tar with a directory entry
and a desc file per package, as repo-add writes them; the local database
holds N installed packages taken across the repositories (each one's desc
file as pacman -U writes it) plus F packages no repository holds. Package
names are unique across repositories except that every 50th package of the
second and later repositories repeats a name of the first, so that the
repository order matters. The same seed gives the same system.

With --files N every package gets a file list of N paths on average (a
long-tailed spread, as on Arch: most packages hold a few dozen files, a few
thousands), laid out as packages lay them out (commands, libraries, Python
modules, headers, manual pages, translations, documentation), so that names
such as __init__.py or README recur across packages as they do. Each
repository then also gets NAME.files (desc and files entries, as repo-add
writes them), and each installed package its files list, its mtree (as
makepkg writes .MTREE and pacman -U keeps it) and its files on disk, with
the mtree's modes and times.
"""
import gzip
import hashlib
import argparse
import math
import io
import os
import random
import tarfile
import time

WORDS = ("library tool daemon bindings plugin utility framework compiler "
         "font theme driver kernel module server client parser viewer editor "
         "codec toolkit shell terminal network audio video graphics").split()


def description(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))).capitalize()


def sync_desc(pkg):
    fields = [
        ("FILENAME", [f"{pkg['name']}-{pkg['version']}-x86_64.pkg.tar.zst"]),
        ("NAME", [pkg["name"]]),
        ("BASE", [pkg["name"]]),
        ("VERSION", [pkg["version"]]),
        ("DESC", [pkg["desc"]]),
        ("CSIZE", [str(pkg["isize"] // 3)]),
        ("ISIZE", [str(pkg["isize"])]),
        ("SHA256SUM", ["0" * 64]),
        ("URL", [f"https://example.org/{pkg['name']}"]),
        ("LICENSE", ["GPL-3.0-or-later"]),
        ("ARCH", ["x86_64"]),
        ("BUILDDATE", ["1700000000"]),
        ("PACKAGER", ["Bench Builder <bench@example.org>"]),
        ("DEPENDS", pkg["depends"]),
    ]
    return "".join(f"%{k}%\n" + "".join(v + "\n" for v in vals) + "\n" for k, vals in fields if vals)


def local_desc(pkg, reason):
    fields = [
        ("NAME", [pkg["name"]]),
        ("VERSION", [pkg["version"]]),
        ("BASE", [pkg["name"]]),
        ("DESC", [pkg["desc"]]),
        ("URL", [f"https://example.org/{pkg['name']}"]),
        ("ARCH", ["x86_64"]),
        ("BUILDDATE", ["1700000000"]),
        ("INSTALLDATE", [str(pkg["installdate"])]),
        ("PACKAGER", ["Bench Builder <bench@example.org>"]),
        ("SIZE", [str(pkg["isize"])]),
        ("REASON", ["1"] if reason else []),
        ("LICENSE", ["GPL-3.0-or-later"]),
        ("VALIDATION", ["pgp"]),
        ("DEPENDS", pkg["depends"]),
    ]
    return "".join(f"%{k}%\n" + "".join(v + "\n" for v in vals) + "\n" for k, vals in fields if vals)


LANGS = "de fr es it ja pt_BR ru zh_CN pl nl sv cs".split()


def file_list(name, count):
    """The package's paths (directories with a final '/'), sorted."""
    rng = random.Random(name)
    short = name.rsplit("-", 1)[-1] + name.split("-pkg")[-1][:5]
    paths = set()
    kinds = [
        lambda i: f"usr/bin/{short}{i}",
        lambda i: f"usr/lib/lib{short}{i % 7}.so.{i}",
        lambda i: f"usr/lib/python3.11/site-packages/{short}/{rng.choice(WORDS)}{i // 9}/__init__.py",
        lambda i: f"usr/lib/python3.11/site-packages/{short}/{rng.choice(WORDS)}{i // 9}/{rng.choice(WORDS)}.py",
        lambda i: f"usr/include/{short}/{rng.choice(WORDS)}{i}.h",
        lambda i: f"usr/share/man/man{rng.choice('158')}/{short}{i}.{rng.choice('158')}.gz",
        lambda i: f"usr/share/locale/{LANGS[i % len(LANGS)]}/LC_MESSAGES/{short}{i // len(LANGS)}.mo",
        lambda i: f"usr/share/doc/{short}/{rng.choice(('README', 'NEWS', 'index.html', 'COPYING', 'AUTHORS'))}",
        lambda i: f"usr/share/{short}/data/{rng.choice(WORDS)}-{i}.dat",
    ]
    weights = [3, 2, 2, 5, 3, 2, 2, 1, 4]
    i = 0
    while len(paths) < count and i < count * 4:
        paths.add(rng.choices(kinds, weights)[0](i))
        i += 1
    with_dirs = set(paths)
    for path in paths:
        parts = path.split("/")[:-1]
        for n in range(1, len(parts) + 1):
            with_dirs.add("/".join(parts[:n]) + "/")
    return sorted(with_dirs)


def file_count(rng, mean):
    # Lognormal, sigma 1.2: the mean asked for, a long tail of large packages.
    return max(1, min(20000, int(rng.lognormvariate(math.log(mean) - 0.72, 1.2))))


def content_of(path, size):
    line = (path + "\n").encode()
    return (line * (size // len(line) + 1))[:size]


def add_file(tar, name, data, mtime):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = mtime
    info.mode = 0o644
    tar.addfile(info, io.BytesIO(data))


def add_dir(tar, name, mtime):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = 0o755
    info.mtime = mtime
    tar.addfile(info)


BUILT = 1700000000


def write_database(path, packages, now, with_files, level):
    """A sync database (with_files: a .files database), the first package of each name."""
    seen = set()
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT, compresslevel=level) as tar:
        for pkg in packages:
            if pkg["name"] in seen:
                continue
            seen.add(pkg["name"])
            entry = f"{pkg['name']}-{pkg['version']}"
            add_dir(tar, entry + "/", now)
            add_file(tar, entry + "/desc", sync_desc(pkg).encode(), now)
            if with_files:
                lines = "".join(p + "\n" for p in pkg["files"])
                add_file(tar, entry + "/files", f"%FILES%\n{lines}\n".encode(), now)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--installed", type=int, required=True)
    parser.add_argument("--foreign", type=int, default=0)
    parser.add_argument("--repo", action="append", required=True, help="NAME:COUNT")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--files", type=int, default=0, help="mean paths per package")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    now = int(time.time())

    repos = []
    first_names = []
    for index, spec in enumerate(args.repo):
        name, count = spec.split(":")
        packages = []
        for i in range(int(count)):
            if index > 0 and i % 50 == 0 and first_names:
                pkg_name = first_names[(i // 50) % len(first_names)]
            else:
                pkg_name = f"{name}-pkg{i:05d}-{rng.choice(WORDS)}"
            packages.append({
                "name": pkg_name,
                "version": f"{rng.randint(0, 20)}.{rng.randint(0, 99)}-{rng.randint(1, 5)}",
                "desc": description(rng),
                "isize": rng.randint(1_000, 500_000_000),
                "installdate": now - rng.randint(0, 10_000_000),
                "depends": [],
            })
            if args.files:
                packages[-1]["files"] = file_list(pkg_name, file_count(rng, args.files))
        # Dependencies point back at packages already made, so that the
        # graph has no dangling edges and pacman's orphan test has work.
        for i, pkg in enumerate(packages):
            if i > 0:
                pkg["depends"] = sorted({packages[rng.randrange(i)]["name"]
                                         for _ in range(rng.choice((0, 0, 1, 1, 2, 3)))})
        if index == 0:
            first_names = [p["name"] for p in packages]
        repos.append((name, packages))

    sync_dir = os.path.join(args.out, "var/lib/pacman/sync")
    local_dir = os.path.join(args.out, "var/lib/pacman/local")
    os.makedirs(sync_dir, exist_ok=True)
    os.makedirs(local_dir, exist_ok=True)
    os.makedirs(os.path.join(args.out, "etc"), exist_ok=True)

    for name, packages in repos:
        write_database(os.path.join(sync_dir, f"{name}.db"), packages, now, False, 9)
        if args.files:
            write_database(os.path.join(sync_dir, f"{name}.files"), packages, now, True, 6)

    everything = {}
    for _, packages in repos:
        for pkg in packages:
            everything.setdefault(pkg["name"], pkg)
    # As on a real system: packages asked for by name, everything they need
    # as dependencies, and a few leftovers nothing needs any more.
    leftovers = max(3, args.installed // 100)
    reasons = {}
    for name in rng.sample(sorted(everything), len(everything)):
        if len(reasons) >= args.installed - leftovers:
            break
        if name in reasons:
            continue
        needed, stack = set(), [name]
        while stack:
            n = stack.pop()
            if n not in reasons and n not in needed:
                needed.add(n)
                stack.extend(d for d in everything[n]["depends"] if d in everything)
        if len(reasons) + len(needed) > args.installed - leftovers:
            continue
        for n in needed:
            reasons[n] = n != name
    for name in rng.sample(sorted(set(everything) - set(reasons)), args.installed - len(reasons)):
        reasons[name] = True
    installed = []
    for n in sorted(reasons):
        pkg = dict(everything[n])
        pkg["reason"] = reasons[n]
        if rng.random() < 0.1:
            pkg["version"] = pkg["version"].rsplit("-", 1)[0] + "-0"
        installed.append(pkg)
    for i in range(args.foreign):
        installed.append({"name": f"aur-local{i:04d}", "version": "1.0-1", "desc": description(rng),
                          "isize": rng.randint(1_000, 50_000_000), "installdate": now, "depends": [],
                          "reason": False})
    for pkg in installed:
        entry = os.path.join(local_dir, f"{pkg['name']}-{pkg['version']}")
        os.makedirs(entry, exist_ok=True)
        with open(os.path.join(entry, "desc"), "w") as f:
            f.write(local_desc(pkg, reason=pkg["reason"]))
        if not args.files or "files" not in pkg:
            with open(os.path.join(entry, "files"), "w") as f:
                f.write("%FILES%\nusr/\n\n")
            continue
        mtree = ["#mtree", "/set type=file uid=0 gid=0 mode=644"]
        for path in pkg["files"]:
            target = os.path.join(args.out, path)
            if path.endswith("/"):
                os.makedirs(target, exist_ok=True)
                mtree.append(f"./{path[:-1]} time={BUILT}.0 mode=755 type=dir")
                continue
            data = content_of(path, int(rng.lognormvariate(6.5, 1.5)) % 2_000_000)
            with open(target, "wb") as f:
                f.write(data)
            os.utime(target, (BUILT, BUILT))
            mtree.append(f"./{path} time={BUILT}.0 size={len(data)} "
                         f"md5digest={hashlib.md5(data).hexdigest()} "
                         f"sha256digest={hashlib.sha256(data).hexdigest()}")
        with open(os.path.join(entry, "files"), "w") as f:
            f.write("%FILES%\n" + "".join(p + "\n" for p in pkg["files"]) + "\n")
        with gzip.open(os.path.join(entry, "mtree"), "wt") as f:
            f.write("\n".join(mtree) + "\n")
    with open(os.path.join(local_dir, "ALPM_DB_VERSION"), "w") as f:
        f.write("9\n")

    with open(os.path.join(args.out, "etc/pacman.conf"), "w") as f:
        f.write("[options]\nArchitecture = auto\nSigLevel = Required DatabaseOptional\n\n")
        for name, _ in repos:
            f.write(f"[{name}]\nServer = https://mirror.example.org/{name}/os/$arch\n\n")


if __name__ == "__main__":
    main()
