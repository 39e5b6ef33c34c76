#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the tessera_backend developers
# MIT License (see LICENSE in the tessera_backend sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: backend
short_description: Run one tessera_backend command on an Arch Linux host
description:
  - Runs one command of C(tessera_backend), the backend of the package-management page, on
    the managed host and returns the JSON record it prints as C(record).
  - The command is checked against the backend's own command table, read from the program on
    the managed host (from its C(completions fish) output), so that a newer or older backend
    is asked only what it knows.
  - The arguments are passed to the program as they are, as a list; no shell sees them and
    neither C(~) nor C($NAME) is expanded.
  - The actions C(upgrade), C(install), C(remove), C(undo), C(downgrade) and C(set-reason)
    run with C(--dry-run) in check mode; the preview is C(record) and the diff, and a preview
    that the backend refuses fails the task, as the real run would.
  - In check mode C(clean-cache) runs with C(--dry-run) too, commands that only read run as
    they are, and any other command is skipped.
  - Needs nothing on the managed host but Python and the backend.
version_added: "0.1.0"
author: the tessera_backend developers
extends_documentation_fragment:
  - tessera.arch.backend
options:
  command:
    description:
      - The command's name, such as C(check-updates) or C(upgrade).
      - Must be in the command table of I(binary).
    type: str
    required: true
  args:
    description:
      - The command's arguments, passed as they are, after C(--dry-run) where that is added;
        they may begin with C(--) to pass names that begin with C(-).
    type: list
    elements: str
    default: []
  stdin:
    description:
      - Text given to the command on its standard input; C(save-mirrors) reads its entries
        from it.
    type: str
attributes:
  check_mode:
    support: full
    details: Actions and C(clean-cache) run as C(--dry-run), reading commands run, others are skipped.
  diff_mode:
    support: partial
    details: Actions show the packages and versions before and after.
notes:
  - A command that fails fails the task; its message is the backend's C(error:) line and
    C(caused by:) lines.
  - An action whose pacman ran and failed (C("status":"failed")) fails the task too, with
    the record, since pacman may have changed part of the system.
seealso:
  - module: tessera.arch.backend_facts
"""

EXAMPLES = r"""
- name: List the pending upgrades
  tessera.arch.backend:
    command: check-updates
  register: updates

- name: Install vim as a dependency
  tessera.arch.backend:
    command: install
    args: [--as-deps, vim]

- name: Preview a full upgrade
  tessera.arch.backend:
    command: upgrade
  check_mode: true
  register: preview

- name: Remove a package whose name begins with a dash
  tessera.arch.backend:
    command: remove
    args: ["--", "-odd-name"]
"""

RETURN = r"""
record:
  description:
    - The JSON record the command printed, as the backend's schema for the command describes
      it (C(/usr/share/tessera/schema/)).
    - In check mode, for an action, its preview (C("dry_run":true)).
  returned: when the command ran and printed its record
  type: dict
  sample: {"updates": [{"name": "upa", "current_version": "1.0-1", "new_version": "1.1-1"}], "warnings": []}
argv:
  description: The program and arguments that ran.
  returned: when the command ran
  type: list
  elements: str
  sample: [/usr/bin/tessera_backend, upgrade, --dry-run]
rc:
  description: The backend's exit status.
  returned: when the command ran
  type: int
  sample: 0
stderr:
  description: What the backend wrote on standard error.
  returned: when the command failed
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tessera.arch.plugins.module_utils.backend import (
    ACTIONS, Backend, BackendError)

# Commands that only read, safe to run in check mode as they are.
READING = frozenset((
    "list-installed", "check-updates", "local-info", "sync-info", "search", "orphans",
    "list-ignored", "get-schedule", "last-run", "mirror-status", "test-mirror",
    "list-mirrors", "list-cache", "news", "advisories", "config-files", "history",
    "restart-needed", "completions", "databases"))

# Commands besides the actions that take --dry-run.
DRY_RUN = frozenset(ACTIONS + ("clean-cache",))


def record_changed(command, record, check_mode):
    """Whether the record says the command changed something (or, as a dry
    run, would)."""
    if command in ACTIONS:
        if check_mode:
            return record.get("status") == "possible"
        return bool(record.get("changes"))
    if command in ("ignore", "unignore", "set-schedule"):
        return bool(record.get("success"))
    if command in ("cleanup-backups", "clean-cache"):
        return bool(record.get("removed"))
    if command == "save-mirrors":
        return True
    if command == "scheduled-run":
        return bool(record.get("upgraded"))
    return False


def _versions(entries):
    return "".join("%s %s\n" % pair for pair in sorted(entries))


def action_diff(record):
    """The packages and versions before and after, from the preview's
    install and remove lists or the changes an action made."""
    before, after = [], []
    if record.get("dry_run"):
        for item in record.get("install", []):
            if item.get("old_version") is not None:
                before.append((item["name"], item["old_version"]))
            after.append((item["name"], item["new_version"]))
        for item in record.get("remove", []):
            before.append((item["name"], item["version"]))
    else:
        for item in record.get("changes", []):
            if item.get("old_version") is not None:
                before.append((item["name"], item["old_version"]))
            if item.get("new_version") is not None:
                after.append((item["name"], item["new_version"]))
    return {"before": _versions(before), "after": _versions(after),
            "before_header": "installed", "after_header": record.get("action")}


def refused_message(record):
    """In the backend's own form: libalpm's reason, and each thing refused,
    as causes."""
    lines = ["error: The %s would be refused" % record.get("action")]
    if record.get("error"):
        lines.append("caused by: %s" % record["error"])
    lines += ["caused by: %s" % refusal["reason"] for refusal in record.get("refusals", [])]
    return "\n".join(lines)


def failed_message(record):
    """The backend's error and pacman's own error lines, as causes."""
    lines = ["error: %s" % (record.get("error") or "pacman failed")]
    for line in (record.get("pacman_output") or "").splitlines():
        if line.startswith("error: "):
            lines.append("caused by: " + line[len("error: "):])
    return "\n".join(lines)


ARGUMENT_SPEC = dict(
    command=dict(type="str", required=True),
    args=dict(type="list", elements="str", default=[]),
    sysroot=dict(type="path", default="/"),
    binary=dict(type="str", default="tessera_backend"),
    stdin=dict(type="str"),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        supports_check_mode=True,
    )
    command = module.params["command"]
    args = module.params["args"]
    try:
        backend = Backend(module, module.params["binary"], module.params["sysroot"])
        commands = backend.commands()
    except BackendError as error:
        module.fail_json(msg=error.message)
    if command not in commands:
        module.fail_json(msg="Unknown command '%s'. Commands of %s: %s"
                         % (command, backend.path, ", ".join(commands)))

    if module.check_mode:
        if command in DRY_RUN:
            args = ["--dry-run"] + args
        elif command not in READING:
            module.exit_json(changed=False, skipped=True,
                             msg="%s changes the system and has no dry run: skipped in check mode"
                             % command)
    if command == "save-mirrors" and module.params["stdin"] is None:
        module.fail_json(msg="save-mirrors reads its entries from the stdin option")

    argv = backend.argv(command, args)
    try:
        record = backend.run(command, args, data=module.params["stdin"])
    except BackendError as error:
        module.fail_json(msg=error.message, argv=argv, rc=error.rc, stderr=error.stderr)

    result = dict(record=record, argv=argv, rc=0,
                  changed=record_changed(command, record, module.check_mode))
    if command in ACTIONS:
        result["diff"] = action_diff(record)
        if record.get("status") == "refused":
            module.fail_json(msg=refused_message(record), **result)
        if record.get("status") == "failed":
            module.fail_json(msg=failed_message(record), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
