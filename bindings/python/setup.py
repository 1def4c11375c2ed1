"""Builds the tbhex package from the checkout this folder belongs to.

The version is the one CMakeLists.txt gives the project. By default the
project's CMake builds libtbhex.so.1 and the wheel carries it inside the
package (a platform wheel), so that the installed package needs nothing else.
With TBHEX_SYSTEM_LIBRARY=1 in the environment no library is built or carried:
the wheel is pure Python and the package loads the libtbhex.so.1 that the
system installed (a distribution's package of the library).
"""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel: pip builds none, and a plain install needs no tag
    bdist_wheel = None

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SONAME = "libtbhex.so.1"
SYSTEM_LIBRARY = os.environ.get("TBHEX_SYSTEM_LIBRARY", "") not in ("", "0")


def project_version() -> str:
    lists = ROOT / "CMakeLists.txt"
    try:
        text = lists.read_text(encoding="utf-8")
    except OSError as exc:
        raise SystemExit(f"tbhex: {lists} cannot be read ({exc.strerror}): the package is built "
                         "from a checkout of the project, where bindings/python sits") from None
    found = re.search(r"^project\(\s*tbhex\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text, re.M)
    if found is None:
        raise SystemExit(f"tbhex: no 'project(tbhex VERSION X.Y.Z' line in {lists}")
    return found.group(1)


class BuildWithLibrary(build_py):
    """The package's Python files, and the library built beside them."""

    def run(self) -> None:
        super().run()
        if SYSTEM_LIBRARY:
            return
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("tbhex: cmake is needed to build libtbhex.so.1 "
                             "(or set TBHEX_SYSTEM_LIBRARY=1 to use the system's library)")
        work = pathlib.Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(work), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTBHEX_TESTS=OFF", "-DTBHEX_BENCH=OFF"]
        if shutil.which("ninja") and not (work / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(work), "--target", "tbhex", "-j", str(os.cpu_count() or 2)],
                       check=True)
        built = work / SONAME
        version = os.path.realpath(built).rsplit(".so.", 1)[-1]
        if version != self.distribution.get_version():
            raise SystemExit(f"tbhex: the library built is {version}, the package {self.distribution.get_version()}")
        target = pathlib.Path(self.build_lib) / "tbhex" / SONAME
        # The file itself, not the link CMake makes to it.
        shutil.copyfile(built, target)
        os.chmod(target, 0o755)


commands = {"build_py": BuildWithLibrary}

if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """With the library inside, the wheel is for this platform; the Python
        code runs on any Python 3, since it loads the library through ctypes."""

        def finalize_options(self) -> None:
            super().finalize_options()
            self.root_is_pure = SYSTEM_LIBRARY

        def get_tag(self) -> tuple:
            python, abi, platform = super().get_tag()
            return (python, abi, platform) if SYSTEM_LIBRARY else ("py3", "none", platform)

    commands["bdist_wheel"] = PlatformWheel

setup(version=project_version(), cmdclass=commands)
