#!/usr/bin/env python3
"""check_layers.py SRC_DIR: fails, naming the file and the include, when the
sources break the dependency rule of ARCHITECTURE.md:

- a layer includes only the layers below it (LOWER below);
- a command group of handlers/ includes no other group, and the handlers'
  shared files (handlers/*.hpp, *.cpp) include no group;
- libalpm's C API (<alpm.h>, <alpm_list.h>, any alpm_ name) appears only
  in alpm/, db/ and transaction/;
- no file includes itself through a loop of includes.
"""

import re
import sys
from pathlib import Path

# What each layer may include besides itself.
LOWER = {
    "util": set(),
    "models": {"util"},
    "alpm": {"util", "models"},
    "config": {"util", "models"},
    "cli": {"util"},
    "db": {"util", "models", "alpm", "config"},
    "log": {"util", "models", "alpm", "config"},
    "feeds": {"util", "models", "alpm", "config", "db", "log"},
    "system": {"util", "models", "alpm", "config", "db"},
    "transaction": {"util", "models", "alpm", "config", "db", "log", "feeds", "system"},
    "handlers": {"util", "models", "alpm", "config", "cli", "db", "log", "feeds", "system",
                 "transaction"},
    "lib": {"util", "models", "alpm", "config", "cli", "db", "log", "feeds", "system",
            "transaction", "handlers"},
    "main.cpp": {"lib"},
}
ALPM_LAYERS = {"alpm", "db", "transaction"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ALPM_NAME = re.compile(r"\balpm_\w+")
# Comments and literals, so that a name in a message or a remark is no use.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                      r"'(?:\\.|[^'\\\n])*'", re.S)


def layer_of(path):
    return path.parts[0] if len(path.parts) > 1 else path.name


def group_of(path):
    """The command group of a file under handlers/, or None for the shared files."""
    return path.parts[1] if path.parts[0] == "handlers" and len(path.parts) > 2 else None


def check(src):
    files = sorted(p.relative_to(src) for p in src.rglob("*") if p.suffix in (".cpp", ".hpp"))
    known = set(files)
    problems = []
    graph = {}
    for path in files:
        text = (src / path).read_text(encoding="utf-8")
        layer = layer_of(path)
        graph[path] = []
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(2)
            shown = f"<{name}>" if match.group(1) == "<" else f'"{name}"'
            where = f"src/{path}:{number}: includes {shown}"
            if match.group(1) == "<":
                if name in ("alpm.h", "alpm_list.h") and layer not in ALPM_LAYERS:
                    problems.append(f"{where}: libalpm's API is for alpm/, db/ and transaction/")
                continue
            target = Path(name)
            if target not in known:
                continue
            graph[path].append((target, number))
            other = layer_of(target)
            if other != layer and other not in LOWER.get(layer, set()):
                problems.append(f"{where}: {layer} may not include {other}")
            elif layer == "handlers" and other == "handlers":
                mine, theirs = group_of(path), group_of(target)
                if theirs is not None and theirs != mine:
                    owner = f"handlers/{mine}" if mine else "the handlers' shared files"
                    problems.append(f"{where}: {owner} may not include handlers/{theirs}")
        if layer not in ALPM_LAYERS:
            code = NOT_CODE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
            first = ALPM_NAME.search(code)
            if first:
                line = 1 + code[: first.start()].count("\n")
                names = ", ".join(sorted(set(ALPM_NAME.findall(code))))
                problems.append(f"src/{path}:{line}: uses libalpm's API ({names}), which is for "
                                "alpm/, db/ and transaction/")
    problems += loops(graph)
    return problems


def loops(graph):
    """Each include loop once, as the chain of files that closes it."""
    found = []
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for target, number in graph.get(node, []):
            if state.get(target) == 1:
                chain = path[path.index(target):] + [target]
                found.append(f"src/{node}:{number}: includes \"{target}\", which closes the "
                             f"loop {' -> '.join(str(p) for p in chain)}")
            elif target not in state:
                visit(target)
        path.pop()
        state[node] = 2

    for node in graph:
        if node not in state:
            visit(node)
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: check_layers.py SRC_DIR", file=sys.stderr)
        return 2
    problems = check(Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} breach(es) of the dependency rule (ARCHITECTURE.md)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
