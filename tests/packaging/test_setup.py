"""scripts/setup.sh against stand-ins for dpkg-query and apt-get: what it
finds missing, and that it installs exactly that (and nothing when nothing is
missing)."""
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts")

# dpkg-query answers from STUB_STATUS (package -> status line; absent: unknown
# to dpkg, as dpkg-query reports it); apt-get logs its arguments.
STUB = textwrap.dedent(r'''
    #!/usr/bin/python3
    import json, os, sys
    name, args = os.path.basename(sys.argv[0]), sys.argv[1:]
    if name == "dpkg-query":
        status = json.load(open(os.environ["STUB_STATUS"]))
        fmt = args[1][len("-f="):] if args[1].startswith("-f=") else args[2]
        code = 0
        for p in args[2:] if args[1].startswith("-f=") else args[3:]:
            if p in status:
                sys.stdout.write(fmt.replace("${Package}", p).replace("${Status}", status[p]).replace("\\n", "\n"))
            else:
                print(f"dpkg-query: no packages found matching {p}", file=sys.stderr)
                code = 1
        sys.exit(code)
    if name == "apt-get":
        with open(os.environ["STUB_LOG"], "a") as log:
            log.write(json.dumps(args) + "\n")
        sys.exit(0)
    sys.exit(3)
''').lstrip()


def listed_packages(script_text):
    """The names of the script's package lists, in order (base list, then by argument)."""
    base = re.search(r"^packages=\((.*?)^\)", script_text, re.S | re.M).group(1)
    extra = dict(re.findall(r'"\$\{1:-\}" = (\w+) \]; then\n\s+packages\+=\(([^)]*)\)', script_text))
    return base.split(), {k: v.split() for k, v in extra.items()}


class Setup(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=os.environ.get("TMPDIR"))
        self.addCleanup(shutil.rmtree, self.dir)
        scripts = os.path.join(self.dir, "scripts")
        os.mkdir(scripts)
        shutil.copy(os.path.join(SCRIPTS, "setup.sh"), scripts)
        with open(os.path.join(scripts, "install-yyjson.sh"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        for name in ("dpkg-query", "apt-get"):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(STUB)
            os.chmod(path, stat.S_IRWXU)
        os.chmod(os.path.join(scripts, "install-yyjson.sh"), stat.S_IRWXU)
        self.script = os.path.join(scripts, "setup.sh")
        self.log = os.path.join(self.dir, "apt.log")
        self.status = os.path.join(self.dir, "status.json")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        STUB_LOG=self.log, STUB_STATUS=self.status)
        with open(self.script) as f:
            self.base, self.extra = listed_packages(f.read())

    def run_setup(self, status, *args):
        with open(self.status, "w") as f:
            json.dump(status, f)
        if os.path.exists(self.log):
            os.remove(self.log)
        subprocess.run(["bash", self.script, *args], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(self.log):
            return None
        with open(self.log) as f:
            calls = [json.loads(line) for line in f]
        installs = [c for c in calls if "install" in c]
        self.assertEqual(len(installs), 1, calls)
        return [a for a in installs[0] if not a.startswith("-") and a not in ("install", "DPkg::Lock::Timeout=600")]

    def test_installs_exactly_what_is_missing(self):
        self.assertIn("xxd", self.base)
        self.assertIn("bench", self.extra)
        everything = {p: "install ok installed" for p in self.base + self.extra["bench"]}
        cases = [
            ("nothing missing", everything, (), None),
            ("removed, its configuration kept", dict(everything, xxd="deinstall ok config-files"), (), ["xxd"]),
            ("unknown to dpkg", {p: s for p, s in everything.items() if p not in ("tmux", "cmake")}, (),
             [p for p in self.base if p in ("tmux", "cmake")]),
            ("a benchmark tool, asked for", {p: s for p, s in everything.items() if p != "ripgrep"},
             ("bench",), ["ripgrep"]),
            ("a benchmark tool, not asked for", {p: s for p, s in everything.items() if p != "ripgrep"}, (), None),
        ]
        for name, status, args, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.run_setup(status, *args), expected)


if __name__ == "__main__":
    unittest.main()
