"""The package as a user installs it: with pip into a fresh virtual environment
from a copy of bindings/python, and with cmake --install beside the library;
each then imported from outside the checkout."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SYSTEM_PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
BINDING = os.path.normpath(os.path.join(HERE, "..", "..", "bindings", "python"))

# Run by the installed package, from a directory outside the checkout: which
# files it came from and which library it mapped, and one read.
PROBE = r"""
import sys, tbhex
with open("probe.bin", "wb") as f:
    f.write(b"installed!")
with tbhex.File("probe.bin") as f:
    data = f[0:10]
maps = [line.split()[-1] for line in open("/proc/self/maps") if "libtbhex" in line]
print(tbhex.__file__)
print(tbhex.__version__)
print(data.decode())
print(maps[0] if maps else "")
"""


class Installed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbhex-pkg-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)

    def run_ok(self, args, env, cwd=None):
        res = subprocess.run(args, env=env, cwd=cwd or self.dir, capture_output=True, text=True, timeout=300)
        self.assertEqual(res.returncode, 0, f"{args}\n{res.stdout}\n{res.stderr}")
        return res.stdout

    def probe(self, python, env):
        """(package file, version, bytes read, library mapped) from `python`."""
        for name in ("PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH"):
            env.setdefault(name, None)
        env = {k: v for k, v in env.items() if v is not None}
        lines = self.run_ok([python, "-c", PROBE], env, cwd=self.work).splitlines()
        self.assertEqual(len(lines), 4, lines)
        self.assertFalse(lines[0].startswith(BINDING + os.sep), "imported from the checkout: " + lines[0])
        return lines

    def test_pip_installs_a_copy_into_a_virtual_environment(self):
        # pip builds inside the source tree, so it gets a copy of its own.
        source = shutil.copytree(BINDING, os.path.join(self.dir, "src"),
                                 ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        venv = os.path.join(self.dir, "venv")
        # pip and the interpreter are not the library's host here: no sanitizer runtimes.
        plain = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
        self.run_ok([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", venv], plain)
        python = os.path.join(venv, "bin", "python")
        self.run_ok([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                     "--quiet", source], plain)
        package, version, data, mapped = self.probe(python, dict(os.environ, PYTHONPATH=None))
        self.assertTrue(package.startswith(venv + os.sep), package)
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(package), "py.typed")))
        self.assertEqual((version, data), (self.library_version(), "installed!"))
        self.assertEqual(os.path.realpath(mapped), os.path.realpath(os.environ["TBHEX_LIB"]))
        listed = self.run_ok([python, "-m", "pip", "show", "tbhex"], plain)
        self.assertIn(f"Version: {version}", listed)

    def test_the_install_commands_of_the_readmes_work(self):
        # As a reader runs them from the checkout: the block that names pip,
        # with the home folder and the checkout moved into the test's directory.
        root = os.path.dirname(os.path.dirname(BINDING))
        plain = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
        for readme in ("README.md", os.path.join("bindings", "python", "README.md")):
            with self.subTest(readme=readme):
                with open(os.path.join(root, readme), encoding="utf-8") as f:
                    blocks = re.findall(r"^```\n(.*?)^```", f.read(), re.S | re.M)
                commands = [b for b in blocks if "pip install" in b]
                self.assertEqual(len(commands), 1, f"{readme}: one block of install commands")
                home = tempfile.mkdtemp(dir=self.dir)
                checkout = os.path.join(home, "checkout")
                shutil.copytree(BINDING, os.path.join(checkout, "bindings", "python"),
                                ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
                self.run_ok(["bash", "-euo", "pipefail", "-c", commands[0]], dict(plain, HOME=home), cwd=checkout)
                pythons = [os.path.join(root_, "python") for root_, _, files in os.walk(home)
                           if "python" in files and root_.endswith(os.sep + "bin")]
                self.assertEqual(len(pythons), 1, pythons)
                package, version, data, _ = self.probe(pythons[0], dict(os.environ, PYTHONPATH=None))
                self.assertTrue(package.startswith(home + os.sep), package)
                self.assertEqual((version, data), (self.library_version(), "installed!"))

    def test_cmake_install_puts_the_package_beside_the_library(self):
        prefix = os.path.join(self.dir, "prefix")
        self.run_ok([os.environ["TBHEX_CMAKE"], "--install", os.environ["TBHEX_BUILD_DIR"], "--prefix", prefix],
                    dict(os.environ))
        found = [root for root, _, files in os.walk(prefix) if "py.typed" in files and "__init__.py" in files]
        self.assertEqual(len(found), 1, found)
        site = os.path.dirname(found[0])
        self.assertEqual(os.path.basename(site), "site-packages")
        # No TBHEX_LIB and no loader path: the package finds the library it was installed with.
        env = dict(os.environ, PYTHONPATH=site, TBHEX_LIB=None)
        package, version, data, mapped = self.probe(SYSTEM_PYTHON, env)
        self.assertTrue(package.startswith(site + os.sep), package)
        self.assertEqual((version, data), (self.library_version(), "installed!"))
        libdir = os.path.dirname(os.path.dirname(site))
        self.assertEqual(os.path.realpath(mapped), os.path.realpath(os.path.join(libdir, "libtbhex.so.1")))

    @staticmethod
    def library_version():
        return os.path.basename(os.path.realpath(os.environ["TBHEX_LIB"])).split(".so.", 1)[1]


if __name__ == "__main__":
    unittest.main()
