# -*- coding: utf-8 -*-
# Copyright (c) 2026 the tessera_backend developers
# MIT License (see LICENSE in the tessera_backend sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options of every module that runs the backend.
    DOCUMENTATION = r"""
options:
  sysroot:
    description:
      - The directory that stands for C(/) in every path the backend reads or writes (its
        C(--sysroot)). C(/) passes no C(--sysroot).
    type: path
    default: /
  binary:
    description:
      - The backend program, a name looked up on the managed host's C(PATH) or a path.
    type: str
    default: tessera_backend
"""
