#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the tessera_backend developers
# MIT License (see LICENSE in the tessera_backend sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: backend_facts
short_description: Gather what tessera_backend knows of an Arch Linux host as facts
description:
  - Runs the backend's reading commands on the managed host in one task and sets the fact
    C(tessera) with the pending upgrades (C(check-updates)), the installed packages that open
    security advisories concern (C(advisories)), the news items that ask for manual
    intervention and came out since the last upgrade (C(news)), whether a restart is needed
    (C(restart-needed)), the last scheduled run (C(last-run)) and the sync databases'
    freshness (C(databases)).
  - Each part holds the command's record, or its error when it failed or the backend has no
    such command; a part that cannot be had (a news feed out of reach) never fails the host.
  - Changes nothing, so it runs in check mode as it does otherwise.
version_added: "0.1.0"
author: the tessera_backend developers
extends_documentation_fragment:
  - tessera.arch.backend
options:
  news_url:
    description:
      - Where the news feed comes from, passed as C(TESSERA_NEWS_URL); without it the
        backend's own setting or Arch's feed.
    type: str
  advisories_url:
    description:
      - Where the security tracker's list comes from, passed as C(TESSERA_ADVISORIES_URL);
        without it the backend's own setting or Arch's tracker.
    type: str
  timeout:
    description:
      - Seconds the news and the advisories may take each.
    type: int
    default: 30
attributes:
  check_mode:
    support: full
  facts:
    support: full
seealso:
  - module: tessera.arch.backend
"""

EXAMPLES = r"""
- name: Gather the backend's facts, news from a local mirror of the feed
  tessera.arch.backend_facts:
    news_url: https://news.example.org/feeds/news/

- name: Hosts that need a restart
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} needs a restart"
  when: ansible_facts.tessera.summary.restart_needed
"""

RETURN = r"""
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    tessera:
      description:
        - C(binary) (the program's path), C(sysroot), C(summary) and C(parts).
        - C(parts) has one entry per part (C(updates), C(advisories), C(news), C(restart),
          C(last_run), C(databases)), each with C(command), C(record) (the command's JSON
          record, or null) and C(error) (null, or why there is no record).
        - C(summary) has C(pending_upgrades) (a count), C(advisories) (counts by severity,
          C(critical), C(high), C(medium), C(low), C(unknown)), C(news_intervention) (the
          titles), C(restart_needed) (a boolean), C(last_run_status) and C(warnings); each is
          null when its part has no record.
      type: dict
      returned: always
      sample:
        binary: /usr/bin/tessera_backend
        sysroot: /
        summary:
          pending_upgrades: 3
          advisories: {critical: 0, high: 1, medium: 0, low: 0, unknown: 0}
          news_intervention: ["The foo package requires manual intervention"]
          restart_needed: false
          last_run_status: checked
          warnings: []
        parts:
          updates: {command: check-updates, record: {updates: [], warnings: []}, error: null}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tessera.arch.plugins.module_utils.backend import Backend, BackendError

# Enough for every item of any feed: the intervention test must see them all.
NEWS_LIMIT = "100000"


def gather_part(backend, commands, command, args=(), environ=None):
    part = dict(command=command, record=None, error=None)
    if command not in commands:
        part["error"] = "%s has no %s command" % (backend.path, command)
        return part
    try:
        part["record"] = backend.run(command, args, environ)
    except BackendError as error:
        part["error"] = error.message
    return part


def summarize(parts):
    def record(name):
        return parts[name]["record"]

    updates, advisories, news = record("updates"), record("advisories"), record("news")
    restart, last_run = record("restart"), record("last_run")
    warnings = []
    for name in ("updates", "advisories", "news"):
        if parts[name]["record"] is not None:
            warnings.extend(parts[name]["record"].get("warnings", []))
    return dict(
        pending_upgrades=None if updates is None else len(updates["updates"]),
        advisories=None if advisories is None else advisories["counts"],
        news_intervention=None if news is None else [
            item["title"] for item in news["items"]
            if item["manual_intervention"] and item["since_last_upgrade"]],
        restart_needed=None if restart is None else bool(
            restart["reboot_recommended"] or restart["units"]),
        last_run_status=None if last_run is None else last_run["status"],
        warnings=sorted(set(warnings)),
    )


ARGUMENT_SPEC = dict(
    sysroot=dict(type="path", default="/"),
    binary=dict(type="str", default="tessera_backend"),
    news_url=dict(type="str"),
    advisories_url=dict(type="str"),
    timeout=dict(type="int", default=30),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        supports_check_mode=True,
    )
    params = module.params
    if not 1 <= params["timeout"] <= 86400:
        module.fail_json(msg="timeout must be from 1 to 86400 seconds")
    try:
        backend = Backend(module, params["binary"], params["sysroot"])
        commands = backend.commands()
    except BackendError as error:
        module.fail_json(msg=error.message)

    timeout = ["--timeout", str(params["timeout"])]
    news_env = {"TESSERA_NEWS_URL": params["news_url"]} if params["news_url"] else None
    advisories_env = ({"TESSERA_ADVISORIES_URL": params["advisories_url"]}
                      if params["advisories_url"] else None)
    parts = dict(
        updates=gather_part(backend, commands, "check-updates"),
        advisories=gather_part(backend, commands, "advisories", timeout, advisories_env),
        news=gather_part(backend, commands, "news", timeout + ["--limit", NEWS_LIMIT], news_env),
        restart=gather_part(backend, commands, "restart-needed"),
        last_run=gather_part(backend, commands, "last-run"),
        databases=gather_part(backend, commands, "databases"),
    )
    facts = dict(binary=backend.path, sysroot=params["sysroot"], summary=summarize(parts),
                 parts=parts)
    module.exit_json(changed=False, ansible_facts=dict(tessera=facts))


if __name__ == "__main__":
    main()
