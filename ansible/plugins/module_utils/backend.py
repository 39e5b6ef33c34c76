# -*- coding: utf-8 -*-
# Copyright (c) 2026 the tessera_backend developers
# MIT License (see the collection's LICENSE file)
"""Running tessera_backend on the managed host, shared by the modules."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

# The commands that change the system through pacman; each takes --dry-run.
ACTIONS = ("upgrade", "install", "remove", "undo", "downgrade", "set-reason")

# The backend's fish completions name every command of its table on one line
# each, so the table comes from the very binary that will run the command.
_FISH_COMMAND = re.compile(r"^complete -c \S+ -n '__\S+_no_command' -a '([^']+)'")


class BackendError(Exception):
    """A backend run that failed: message is what the task reports."""

    def __init__(self, message, rc=None, stderr=None):
        super(BackendError, self).__init__(message)
        self.message = message
        self.rc = rc
        self.stderr = stderr


def error_lines(stderr, rc):
    """The backend's own 'error:' and 'caused by:' lines of a failed run,
    else (a usage error, a crash) all it wrote, else its exit status."""
    lines = [line for line in stderr.splitlines()
             if line.startswith("error: ") or line.startswith("caused by: ")]
    if lines:
        return "\n".join(lines)
    text = stderr.strip()
    return text if text else "tessera_backend exited with status %d" % rc


class Backend:
    """One backend program on the managed host, under one sysroot."""

    def __init__(self, module, binary, sysroot):
        self.module = module
        self.sysroot = sysroot
        if "/" in binary:
            if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
                raise BackendError("The backend program %s is not an executable file" % binary)
            self.path = binary
        else:
            self.path = module.get_bin_path(binary)
            if self.path is None:
                raise BackendError("The backend program %s is not installed on this host" % binary)
        self._commands = None

    def _run(self, argv, environ=None, data=None):
        # A list, no shell, and no expansion of ~ or $NAME: arguments reach
        # the backend exactly as given.
        return self.module.run_command(argv, check_rc=False, environ_update=environ or {},
                                       data=data, expand_user_and_vars=False)

    def commands(self):
        """The names in the backend's command table, in its order."""
        if self._commands is None:
            rc, out, err = self._run([self.path, "completions", "fish"])
            if rc != 0:
                raise BackendError("Failed to read the command table of %s: %s"
                                   % (self.path, error_lines(err, rc)), rc, err)
            names = []
            for line in out.splitlines():
                match = _FISH_COMMAND.match(line)
                if match:
                    names.append(match.group(1))
            if not names:
                raise BackendError("Failed to read the command table of %s: its completions "
                                   "name no command" % self.path)
            self._commands = names
        return self._commands

    def argv(self, command, args=()):
        argv = [self.path]
        if self.sysroot and self.sysroot != "/":
            argv += ["--sysroot", self.sysroot]
        return argv + [command] + list(args)

    def run(self, command, args=(), environ=None, data=None):
        """The JSON record one command prints, or BackendError with the
        backend's error lines."""
        rc, out, err = self._run(self.argv(command, args), environ, data)
        if rc != 0:
            raise BackendError(error_lines(err, rc), rc, err)
        try:
            return json.loads(out)
        except ValueError:
            raise BackendError("%s %s printed no JSON record" % (self.path, command), rc, err)
