#!/usr/bin/env python3
"""Writes the documents the news and advisories benchmarks read.

  generate_news.py feed OUT --items N
  generate_news.py advisories OUT --groups N --system DIR
  generate_news.py log OUT --lines N

feed: an RSS 2.0 feed as archlinux.org writes it (escaped HTML descriptions
of a few KB with entities, dc:creator, RFC 822 dates, some items asking for
manual intervention). advisories: a list of advisory groups as
security.archlinux.org writes it, with about one group in twenty naming a
package installed on the system at DIR (its local database), at versions
around the installed one. log: a pacman log of N lines in pacman's current
form, upgrades among installs and hooks, the last upgrade a day before the
end. The same seed gives the same files.
"""
import argparse
import json
import os
import random
import time
from email.utils import formatdate

WORDS = ("package update mirror keyring kernel signature database system "
         "install remove upgrade manual intervention required python glibc "
         "filesystem repository developer security release toolchain").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize()


def feed(args, rng):
    now = int(time.time())
    items = []
    for i in range(args.items):
        title = sentence(rng, rng.randint(4, 9))
        if i % 7 == 3:
            title += " requires manual intervention"
        paragraphs = []
        for _ in range(rng.randint(3, 8)):
            text = " ".join(sentence(rng, rng.randint(6, 14)) + "." for _ in range(rng.randint(2, 5)))
            paragraphs.append(f'<p>{text} See <a href="https://wiki.archlinux.org/title/X?a=1&amp;b=2">'
                              f"the wiki</a> &amp; <code>pacman -Syu</code>&#8230; it&#8217;s done.</p>")
        paragraphs.append("<pre><code>pacman -Syu --overwrite '/usr/lib/python3*'\n</code></pre>")
        description = "\n".join(paragraphs).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        published = now - i * 86400 * 9 - rng.randint(0, 86400)
        slug = title.lower().replace(" ", "-")
        items.append(
            f"<item><title>{title}</title><link>https://archlinux.org/news/{slug}/</link>"
            f"<description>{description}</description>"
            f'<dc:creator xmlns:dc="http://purl.org/dc/elements/1.1/">Developer {i % 12}</dc:creator>'
            f"<pubDate>{formatdate(published, usegmt=False)}</pubDate>"
            f'<guid isPermaLink="false">tag:archlinux.org,2024:/news/{slug}/</guid></item>')
    with open(args.out, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<rss xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:atom="http://www.w3.org/2005/Atom" '
                'version="2.0"><channel><title>Arch Linux: Recent news updates</title>'
                "<link>https://archlinux.org/news/</link><description>The latest and greatest news from "
                "the Arch Linux distribution.</description>"
                '<atom:link href="https://archlinux.org/feeds/news/" rel="self"></atom:link>'
                f"<language>en-us</language><lastBuildDate>{formatdate(now)}</lastBuildDate>"
                + "".join(items) + "</channel></rss>\n")


def installed_packages(system):
    local = os.path.join(system, "var/lib/pacman/local")
    packages = []
    for entry in sorted(os.listdir(local)):
        if not os.path.isdir(os.path.join(local, entry)):
            continue
        name, version, release = entry.rsplit("-", 2)
        packages.append((name, f"{version}-{release}"))
    return packages


def advisories(args, rng):
    installed = installed_packages(args.system)
    statuses = ["Fixed"] * 14 + ["Vulnerable"] * 3 + ["Not affected", "Testing", "Unknown"]
    severities = ["Low", "Medium", "Medium", "High", "High", "Critical", "Unknown"]
    types = ["arbitrary code execution", "denial of service", "information disclosure",
             "privilege escalation", "cross-site scripting", "multiple issues"]
    groups = []
    for i in range(args.groups):
        if i % 20 == 0 and installed:
            name, version = rng.choice(installed)
            upstream, release = version.rsplit("-", 1)
            affected = version
            fixed = rng.choice([f"{upstream}-{int(release) + 1}", f"{upstream}.1-1", None])
            packages = [name]
        else:
            base = f"{rng.choice(WORDS)}{i}"
            affected = f"{rng.randint(0, 9)}.{rng.randint(0, 30)}-{rng.randint(1, 4)}"
            fixed = rng.choice([f"{rng.randint(10, 20)}.0-1", None])
            packages = [base] + ([f"lib32-{base}"] if rng.random() < 0.3 else [])
        cves = [f"CVE-{rng.randint(2015, 2025)}-{rng.randint(1000, 99999)}" for _ in range(rng.randint(1, 6))]
        groups.append({
            "name": f"AVG-{i + 1}",
            "packages": packages,
            "status": rng.choice(statuses),
            "severity": rng.choice(severities),
            "type": rng.choice(types),
            "affected": affected,
            "fixed": fixed,
            "ticket": str(rng.randint(10000, 80000)) if rng.random() < 0.3 else None,
            "issues": cves,
            "advisories": [f"ASA-{rng.randint(2016, 2025)}{rng.randint(1, 12):02d}-{rng.randint(1, 20)}"]
            if rng.random() < 0.5 else [],
        })
    with open(args.out, "w") as f:
        json.dump(groups, f, indent=4)


def log(args, rng):
    now = int(time.time())
    start = now - 5 * 365 * 86400
    step = (now - 86400 - start) / args.lines
    lines = []
    for i in range(args.lines):
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S+0000", time.gmtime(start + int(i * step)))
        kind = rng.random()
        if kind < 0.3:
            lines.append(f"[{stamp}] [ALPM] upgraded pkg{i % 900} (1.{i}-1 -> 1.{i + 1}-1)")
        elif kind < 0.4:
            lines.append(f"[{stamp}] [PACMAN] Running 'pacman -Syu'")
        elif kind < 0.6:
            lines.append(f"[{stamp}] [ALPM] running '30-systemd-update.hook'...")
        else:
            lines.append(f"[{stamp}] [ALPM-SCRIPTLET] ==> Building image from preset: /etc/mkinitcpio.d/linux.preset")
    # The last day: no upgrade, only the output of an unrelated install.
    day = time.strftime("%Y-%m-%dT%H:%M:%S+0000", time.gmtime(now - 3600))
    lines += [f"[{day}] [ALPM] installed extra{i} (1.0-1)" for i in range(200)]
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["feed", "advisories", "log"])
    parser.add_argument("out")
    parser.add_argument("--items", type=int, default=100)
    parser.add_argument("--groups", type=int, default=10000)
    parser.add_argument("--lines", type=int, default=200000)
    parser.add_argument("--system")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    {"feed": feed, "advisories": advisories, "log": log}[args.kind](args, rng)


if __name__ == "__main__":
    main()
