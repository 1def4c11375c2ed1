"""The package as a user installs it, each time imported and used from `/`:
with pip from a clean copy of the checkout into a fresh virtual environment
(the library built by the project's CMake and carried inside the package, or,
with TBHEX_SYSTEM_LIBRARY=1, the system's library), and with cmake --install
beside the library."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SYSTEM_PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BINDING = os.path.join(ROOT, "bindings", "python")

# Run by the installed package from `/`: which files it came from and which
# library it mapped, and one read of a file the test made.
PROBE = r"""
import sys, tbhex
with tbhex.File(sys.argv[1]) as f:
    data = f[0:10]
maps = [line.split()[-1] for line in open("/proc/self/maps") if "libtbhex" in line]
print(tbhex.__file__)
print(tbhex.__version__)
print(data.decode())
print(maps[0] if maps else "")
"""


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(tbhex VERSION (\d+\.\d+\.\d+)", f.read(), re.M).group(1)


def plain_environment(**extra):
    """The environment of a user's shell: no sanitizer runtimes, no library or
    package path of the build, no loader path."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "TBHEX_LIB",
                        "TBHEX_SYSTEM_LIBRARY", "ASAN_OPTIONS")}
    env.update(extra)
    return env


def build_library_environment(**extra):
    """A user's environment for an interpreter that loads this build's library,
    which in a sanitizer build needs the runtimes preloaded."""
    env = plain_environment(**extra)
    for name in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


class Installed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbhex-pkg-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.sample = os.path.join(self.dir, "probe.bin")
        with open(self.sample, "wb") as f:
            f.write(b"installed!")

    def run_ok(self, args, env, cwd=None):
        res = subprocess.run(args, env=env, cwd=cwd or self.dir, capture_output=True, text=True, timeout=600)
        self.assertEqual(res.returncode, 0, f"{args}\n{res.stdout}\n{res.stderr}")
        return res.stdout

    def clean_checkout(self, under):
        """A copy of the checkout without anything a build left in it."""
        copy = os.path.join(under, "checkout")
        top_level_builds = {n for n in os.listdir(ROOT) if n.startswith("build")}

        # The test's own folder, when TMPDIR lies inside the checkout.
        mine = os.path.realpath(self.dir)

        def ignore(folder, names):
            left_out = {n for n in names if n in ("__pycache__", ".git") or n.endswith(".egg-info")
                        or os.path.realpath(os.path.join(folder, n)) in (mine, os.path.dirname(mine))}
            if os.path.samefile(folder, ROOT):
                left_out |= top_level_builds
            if os.path.samefile(folder, BINDING):
                left_out |= {"build"}
            return left_out

        shutil.copytree(ROOT, copy, ignore=ignore, symlinks=True)
        return copy

    def probe(self, python, env):
        """(package file, version, bytes read, library mapped) from `python`, run in `/`."""
        lines = self.run_ok([python, "-c", PROBE, self.sample], env, cwd="/").splitlines()
        self.assertEqual(len(lines), 4, lines)
        package, version, data, mapped = lines
        self.assertFalse(package.startswith(ROOT + os.sep), "imported from the checkout: " + package)
        self.assertEqual((version, data), (project_version(), "installed!"))
        return package, mapped

    def wheel_of(self, package):
        """The WHEEL file of the installed distribution, as a dict."""
        site = os.path.dirname(os.path.dirname(package))
        found = glob.glob(os.path.join(site, "tbhex-*.dist-info", "WHEEL"))
        self.assertEqual(len(found), 1, found)
        with open(found[0], encoding="utf-8") as f:
            return dict(line.split(": ", 1) for line in f.read().splitlines() if ": " in line)

    def test_the_readmes_install_commands_carry_the_library_in_the_package(self):
        # As a reader runs them: the block that names pip, from a clean copy of
        # the checkout, with the home folder moved into the test's directory.
        blocks = {}
        for readme in ("README.md", os.path.join("docs", "python.md"), os.path.join("bindings", "python", "README.md")):
            with open(os.path.join(ROOT, readme), encoding="utf-8") as f:
                found = [b for b in re.findall(r"^```\n(.*?)^```", f.read(), re.S | re.M) if "pip install" in b]
            self.assertEqual(len(found), 1, f"{readme}: one block of install commands")
            blocks[readme] = found[0]
        self.assertEqual(len(set(blocks.values())), 1, "the READMEs give different install commands")
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        checkout = self.clean_checkout(home)
        self.run_ok(["bash", "-euo", "pipefail", "-c", blocks["README.md"]], plain_environment(HOME=home),
                    cwd=checkout)
        pythons = [os.path.join(folder, "python") for folder, _, files in os.walk(home)
                   if "python" in files and folder.endswith(os.sep + "bin") and checkout not in folder]
        self.assertEqual(len(pythons), 1, pythons)
        python = pythons[0]

        # Nothing set: the library inside the package is the one loaded.
        package, mapped = self.probe(python, plain_environment())
        self.assertTrue(package.startswith(home + os.sep), package)
        folder = os.path.dirname(package)
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        self.assertEqual(os.path.realpath(mapped), os.path.join(os.path.realpath(folder), "libtbhex.so.1"))
        wheel = self.wheel_of(package)
        self.assertEqual(wheel["Root-Is-Purelib"], "false")
        self.assertRegex(wheel["Tag"], r"^py3-none-linux_")
        self.assertIn(f"Version: {project_version()}", self.run_ok([python, "-m", "pip", "show", "tbhex"],
                                                                    plain_environment()))

        # TBHEX_LIB still chooses another library.
        _, mapped = self.probe(python, build_library_environment(TBHEX_LIB=os.environ["TBHEX_LIB"]))
        self.assertEqual(os.path.realpath(mapped), os.path.realpath(os.environ["TBHEX_LIB"]))

    def test_the_system_library_switch_builds_a_pure_package_without_it(self):
        checkout = self.clean_checkout(self.dir)
        venv = os.path.join(self.dir, "venv")
        self.run_ok([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", venv], plain_environment())
        python = os.path.join(venv, "bin", "python")
        self.run_ok([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
                     os.path.join(checkout, "bindings", "python")],
                    plain_environment(TBHEX_SYSTEM_LIBRARY="1"))
        # No library was built in the copy, and none is in the package.
        self.assertEqual(glob.glob(os.path.join(checkout, "**", "libtbhex.so*"), recursive=True), [])
        # The system's library, here the build's through the loader's path.
        libdir = os.path.dirname(os.path.realpath(os.environ["TBHEX_LIB"]))
        package, mapped = self.probe(python, build_library_environment(LD_LIBRARY_PATH=libdir))
        self.assertTrue(package.startswith(venv + os.sep), package)
        self.assertEqual(glob.glob(os.path.join(os.path.dirname(package), "*.so*")), [])
        self.assertEqual(os.path.dirname(os.path.realpath(mapped)), libdir)
        wheel = self.wheel_of(package)
        self.assertEqual((wheel["Root-Is-Purelib"], wheel["Tag"]), ("true", "py3-none-any"))

    def test_cmake_install_puts_the_package_beside_the_library(self):
        prefix = os.path.join(self.dir, "prefix")
        self.run_ok([os.environ["TBHEX_CMAKE"], "--install", os.environ["TBHEX_BUILD_DIR"], "--prefix", prefix],
                    dict(os.environ))
        found = [root for root, _, files in os.walk(prefix) if "py.typed" in files and "__init__.py" in files]
        self.assertEqual(len(found), 1, found)
        site = os.path.dirname(found[0])
        self.assertEqual(os.path.basename(site), "site-packages")
        # No TBHEX_LIB and no loader path: the package finds the library it was installed with.
        env = {k: v for k, v in os.environ.items() if k not in ("TBHEX_LIB", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = site
        package, mapped = self.probe(SYSTEM_PYTHON, env)
        self.assertTrue(package.startswith(site + os.sep), package)
        libdir = os.path.dirname(os.path.dirname(site))
        self.assertEqual(os.path.realpath(mapped), os.path.realpath(os.path.join(libdir, "libtbhex.so.1")))


if __name__ == "__main__":
    unittest.main()
