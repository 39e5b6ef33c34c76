#!/usr/bin/env python3
"""check_docs.py COLLECTIONS: each module of tessera.arch, installed under
COLLECTIONS, documents exactly the options its argument spec takes (name,
type, elements, default, required), its own and those of the fragments it
extends, and its EXAMPLES and RETURN are YAML."""

import importlib
import pathlib
import sys

import yaml

KEYS = ("type", "elements", "default", "required")


def main():
    root = pathlib.Path(sys.argv[1])
    sys.path.insert(0, str(root))
    problems = []
    modules = sorted((root / "ansible_collections/tessera/arch/plugins/modules").glob("*.py"))
    for path in modules:
        name = "ansible_collections.tessera.arch.plugins.modules." + path.stem
        module = importlib.import_module(name)
        documentation = yaml.safe_load(module.DOCUMENTATION)
        options = dict(documentation.get("options", {}))
        for fragment in documentation.get("extends_documentation_fragment", []):
            namespace, collection, name = fragment.split(".")
            shared = importlib.import_module("ansible_collections.%s.%s.plugins.doc_fragments.%s"
                                             % (namespace, collection, name))
            options.update(yaml.safe_load(shared.ModuleDocFragment.DOCUMENTATION)["options"])
        yaml.safe_load(module.EXAMPLES)
        yaml.safe_load(module.RETURN)
        spec = module.ARGUMENT_SPEC
        for option in sorted(set(options) | set(spec)):
            documented = {key: options.get(option, {}).get(key) for key in KEYS}
            taken = {key: spec.get(option, {}).get(key) for key in KEYS}
            documented["required"] = bool(documented["required"])
            taken["required"] = bool(taken["required"])
            if documented != taken:
                problems.append("%s: %s documented as %s, taken as %s"
                                % (path.stem, option, documented, taken))
    if not modules:
        problems.append("no modules under %s" % root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
