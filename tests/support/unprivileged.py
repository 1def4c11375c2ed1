"""Running a child of a Python test as an unprivileged account, wherever the
checkout and TMPDIR sit.

The decisions are those of the C++ tests (tests/support/unprivileged.h), made
by the same code through the program named by $TBHEX_UNPRIVILEGED: which
account, whether it can be taken at all, and the directory it can reach (the
test's own, else a fresh 0755 one under /tmp or /var/tmp).
"""

import os
import shutil
import subprocess
import unittest


class Stage:
    """Where a test puts what its unprivileged child must reach (`dir`), and
    `demote`, the preexec function that turns the child into the account
    (None when the tests do not run as root)."""

    def __init__(self, lines):
        self.dir = lines["dir"]
        self.uid = int(lines["uid"])
        self.gid = int(lines["gid"])
        self.demote = self._demote if os.geteuid() == 0 else None

    def path(self, name):
        return os.path.join(self.dir, name)

    def _demote(self):
        os.setgroups([])
        os.setgid(self.gid)
        os.setuid(self.uid)


def stage(test, own_dir):
    """The stage for an unprivileged child of `test`, whose own temporary
    directory is `own_dir`; skips the test with the reason when no child can
    run unprivileged here. A fresh directory is removed when the test ends,
    whatever its outcome."""
    program = os.environ.get("TBHEX_UNPRIVILEGED")
    if not program:
        raise RuntimeError("TBHEX_UNPRIVILEGED must name the tbhex_test_unprivileged program")
    res = subprocess.run([program, own_dir], capture_output=True, text=True, timeout=60)
    if res.returncode != 0:
        raise RuntimeError(f"{program} failed: {res.stderr.strip()}")
    first, _, rest = res.stdout.partition(" ")
    if first == "skip":
        raise unittest.SkipTest(rest.strip())
    lines = dict(line.split(" ", 1) for line in res.stdout.splitlines())
    if lines["fresh"] == "1":
        test.addCleanup(shutil.rmtree, lines["dir"], ignore_errors=True)
    return Stage(lines)
