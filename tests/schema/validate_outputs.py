#!/usr/bin/env python3
"""validate_outputs.py SCHEMA_DIR OUTPUT_DIR

Checks every command output that the tests recorded in OUTPUT_DIR (one JSON
line per run: command, args, stdout) against the schema that
SCHEMA_DIR/commands.json names for its command. Fails on an output that does
not match, is not one JSON line, or comes from a command that commands.json
does not name; first checks every schema itself.
"""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator

MAX_ERRORS_PER_OUTPUT = 3


def load_validators(schema_dir):
    table = json.loads((schema_dir / "commands.json").read_text())
    validators = {}
    for path in sorted(schema_dir.glob("*.schema.json")):
        schema = json.loads(path.read_text())
        Draft202012Validator.check_schema(schema)
        validators[path.name] = Draft202012Validator(schema)
    for command, name in table.items():
        if name is not None and name not in validators:
            raise SystemExit(f"commands.json: {command}: no schema file {name}")
    return table, validators


def problems_of(record, table, validators):
    command, stdout = record["command"], record["stdout"]
    if command not in table:
        return [f"{command}: no schema named in commands.json"]
    if table[command] is None:  # prints text, not JSON
        return []
    if not stdout.endswith("\n") or "\n" in stdout[:-1]:
        return ["not exactly one line"]
    try:
        document = json.loads(stdout)
    except json.JSONDecodeError as error:
        return [f"not JSON: {error}"]
    errors = sorted(validators[table[command]].iter_errors(document), key=lambda e: list(e.path))
    return [
        f"{table[command]}: at /{'/'.join(map(str, e.absolute_path))}: {e.message}"
        for e in errors[:MAX_ERRORS_PER_OUTPUT]
    ]


def main():
    schema_dir, output_dir = (pathlib.Path(arg) for arg in sys.argv[1:3])
    table, validators = load_validators(schema_dir)
    seen = set()
    checked = {}
    failures = 0
    for path in sorted(output_dir.glob("*.jsonl")):
        for line in path.read_text().splitlines():
            record = json.loads(line)
            key = (record["command"], record["stdout"])
            if key in seen:
                continue
            seen.add(key)
            checked[record["command"]] = checked.get(record["command"], 0) + 1
            for problem in problems_of(record, table, validators):
                failures += 1
                print(f"{' '.join(record['args'])}: {problem}\n  output: {record['stdout'][:300]}")
    unseen = sorted(set(table) - set(checked))
    print(f"{sum(checked.values())} distinct outputs of {len(checked)} commands checked;"
          f" {failures} problems; no output seen of: {', '.join(unseen) or 'none'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
