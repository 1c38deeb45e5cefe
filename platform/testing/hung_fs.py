#!/usr/bin/python3
"""A file system for the tests that hangs as a stale network mount does: its top folder (root's,
mode 0755) answers at once, every lookup of a name in it waits until this server is ended. Mounts
itself at its first argument and prints "ready" once it is mounted."""

import stat
import sys
import threading

from fusepy import FUSE, Operations


class Hung(Operations):
    def init(self, path):
        print("ready", flush=True)

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        threading.Event().wait()


FUSE(Hung(), sys.argv[1], foreground=True)
