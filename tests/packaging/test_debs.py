"""The Debian packages that scripts/package.sh built (TBHEX_DEB_DIR), read
back with dpkg-deb: which packages, what each holds, what each depends on,
the library's symbols, and no run path in anything they install. The
checkout (TBHEX_SOURCE) says what they must hold: its version, header, map
of exported names and Python files."""
import glob
import gzip
import os
import re
import subprocess
import tempfile
import unittest

import elf_runpath

DEBS = os.environ.get("TBHEX_DEB_DIR")
SOURCE = os.environ.get("TBHEX_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
ARCH = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True).stdout.strip()
PACKAGES = ("libtbhex1", "libtbhex-dev", "tbhex", "python3-tbhex")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(tbhex VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


def map_entries():
    """(name, node) of every exported name of src/tbhex.map."""
    with open(os.path.join(SOURCE, "src", "tbhex.map")) as f:
        text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)
    entries = []
    for node, body in re.findall(r"([A-Za-z0-9_.]+)\s*\{(.*?)\}", text, flags=re.S):
        glob_part = body.split("local:")[0].split("global:", 1)[1]
        entries += [(name.strip(), node) for name in glob_part.split(";") if name.strip()]
    return entries


def satisfies(version, relation):
    """Whether a package version meets a relation such as ">= 0.12.0"."""
    op, wanted = relation.split()
    ops = {">=": "ge", "<<": "lt", ">>": "gt", "<=": "le", "=": "eq"}
    return subprocess.run(["dpkg", "--compare-versions", version, ops[op], wanted]).returncode == 0


def relations(field):
    """A Depends field as {package: [relations]}."""
    found = {}
    for item in field.split(","):
        m = re.fullmatch(r"\s*([a-z0-9.+-]+)(?::any)?(?:\s*\(([^)]*)\))?\s*", item)
        assert m, item
        found.setdefault(m.group(1), []).append(m.group(2))
    return found


@unittest.skipUnless(DEBS, "TBHEX_DEB_DIR names the folder of the built packages")
class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = project_version()
        cls.debs = {}
        for path in glob.glob(os.path.join(DEBS, "*.deb")):
            name = subprocess.run(["dpkg-deb", "-f", path, "Package"], capture_output=True, text=True,
                                  check=True).stdout.strip()
            cls.debs[name] = path
        cls.tmp = tempfile.TemporaryDirectory()
        cls.trees = {}
        for name, path in cls.debs.items():
            tree = os.path.join(cls.tmp.name, name)
            subprocess.run(["dpkg-deb", "-x", path, tree], check=True)
            cls.trees[name] = tree

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, package, name):
        return subprocess.run(["dpkg-deb", "-f", self.debs[package], name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def files(self, package):
        """Every file and link a package installs, as paths from /, its
        documentation folder left out."""
        tree = self.trees[package]
        found = set()
        for folder, dirs, names in os.walk(tree):
            for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                path = "/" + os.path.relpath(os.path.join(folder, name), tree)
                if not path.startswith(f"/usr/share/doc/{package}/"):
                    found.add(path)
        return found

    def test_the_four_packages_at_the_project_version(self):
        self.assertEqual(sorted(self.debs), sorted(PACKAGES))
        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertEqual(self.field(package, "Version"), self.version)
                self.assertTrue(os.path.isfile(os.path.join(self.trees[package], "usr/share/doc", package,
                                                            "copyright")))

    def test_what_each_package_holds(self):
        lib = f"/usr/lib/{ARCH}"
        python = sorted(os.path.basename(p) for p in glob.glob(os.path.join(SOURCE, "bindings/python/tbhex/*.py")))
        want = {
            "libtbhex1": {f"{lib}/libtbhex.so.1", f"{lib}/libtbhex.so.{self.version}"},
            "libtbhex-dev": {"/usr/include/tbhex.h", f"{lib}/libtbhex.so", f"{lib}/pkgconfig/tbhex.pc",
                             f"{lib}/cmake/tbhex/tbhexConfig.cmake", f"{lib}/cmake/tbhex/tbhexConfigVersion.cmake",
                             f"{lib}/cmake/tbhex/tbhexTargets.cmake", f"{lib}/cmake/tbhex/tbhexTargets-none.cmake",
                             "/usr/share/man/man3/tbhex.3.gz"},
            "tbhex": {"/usr/bin/tbhex", "/usr/share/man/man1/tbhex.1.gz", "/usr/share/bash-completion/completions/tbhex"},
            "python3-tbhex": {f"/usr/lib/python3/dist-packages/tbhex/{name}" for name in python + ["py.typed"]} |
                             {f"/usr/lib/python3/dist-packages/tbhex-{self.version}.egg-info/{name}"
                              for name in ("PKG-INFO", "dependency_links.txt", "top_level.txt")},
        }
        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertEqual(self.files(package), want[package])
        tree = self.trees
        self.assertEqual(os.readlink(f"{tree['libtbhex1']}{lib}/libtbhex.so.1"), f"libtbhex.so.{self.version}")
        self.assertEqual(os.readlink(f"{tree['libtbhex-dev']}{lib}/libtbhex.so"), "libtbhex.so.1")
        with open(f"{tree['libtbhex-dev']}/usr/include/tbhex.h", "rb") as got, \
                open(os.path.join(SOURCE, "include/tbhex.h"), "rb") as source:
            self.assertEqual(got.read(), source.read())
        # The manual pages and the completion are the checkout's.
        for source, package, path in (("tools/man/tbhex.1", "tbhex", "/usr/share/man/man1/tbhex.1.gz"),
                                      ("tools/man/tbhex.3", "libtbhex-dev", "/usr/share/man/man3/tbhex.3.gz"),
                                      ("tools/completion/tbhex.bash", "tbhex",
                                       "/usr/share/bash-completion/completions/tbhex")):
            with open(os.path.join(SOURCE, source), "rb") as f:
                want_bytes = f.read()
            with open(tree[package] + path, "rb") as f:
                got = gzip.decompress(f.read()) if path.endswith(".gz") else f.read()
            self.assertEqual(got, want_bytes, path)
        with open(f"{tree['libtbhex-dev']}{lib}/pkgconfig/tbhex.pc") as f:
            pc = f.read()
        self.assertIn(f"\nVersion: {self.version}\n", pc)
        self.assertIn("\nRequires: yyjson = 0.12.0\n", pc)
        self.assertIn("prefix=${pcfiledir}/../../..\n", pc)
        with open(f"{tree['python3-tbhex']}/usr/lib/python3/dist-packages/tbhex-{self.version}.egg-info/PKG-INFO") as f:
            self.assertIn(f"\nVersion: {self.version}\n", f.read())
        for package in PACKAGES:  # yyjson comes from its own package, never with these
            self.assertEqual([p for p in self.files(package) if "yyjson" in p], [], package)
        with open(f"{tree['libtbhex1']}{lib}/libtbhex.so.{self.version}", "rb") as f:
            dynamic = subprocess.run(["readelf", "-d", f.name], capture_output=True, text=True, check=True).stdout
        self.assertIn("Library soname: [libtbhex.so.1]", dynamic)

    def test_nothing_installed_carries_a_run_path(self):
        seen = 0
        for package, tree in self.trees.items():
            for path in elf_runpath.files_under(tree):
                with open(path, "rb") as f:
                    head = f.read(4)
                if head != b"\x7fELF":
                    continue
                seen += 1
                with open(path, "rb") as f:
                    self.assertEqual(elf_runpath.search_paths(f.read()), [], path)
        self.assertEqual(seen, 2)  # the library and the tool

    def test_dependencies(self):
        yyjson_range = [">= 0.12.0", "<< 0.12.1~"]
        lib = relations(self.field("libtbhex1", "Depends"))
        dev = relations(self.field("libtbhex-dev", "Depends"))
        tool = relations(self.field("tbhex", "Depends"))
        python = relations(self.field("python3-tbhex", "Depends"))
        self.assertLessEqual(set(yyjson_range), set(lib["libyyjson0"]))
        self.assertEqual(sorted(dev["libyyjson-dev"]), sorted(yyjson_range))
        self.assertEqual(dev["libtbhex1"], [f"= {self.version}"])
        self.assertEqual(tool["libtbhex1"], [f">= {self.version}"])
        self.assertEqual(python["libtbhex1"], [f">= {self.version}"])
        self.assertIn("python3", python)
        self.assertNotIn("python3-tbhex", tool)
        # The range admits exactly upstream 0.12.0, whatever the Debian revision.
        for version, admitted in (("0.12.0+ds-2", True), ("0.12.0-1", True), ("0.12.0+ds-10~bpo12+1", True),
                                  ("0.12.1-1", False), ("0.12.1~rc1-1", False), ("0.11.1+ds-1", False),
                                  ("1:0.12.0-1", False)):
            with self.subTest(version=version):
                for package, field in (("libyyjson0", lib), ("libyyjson-dev", dev)):
                    self.assertEqual(all(satisfies(version, r) for r in field[package] if r), admitted)

    def test_symbols_name_every_exported_function_with_its_version(self):
        text = subprocess.run(["dpkg-deb", "-I", self.debs["libtbhex1"], "symbols"], capture_output=True,
                              text=True, check=True).stdout
        lines = text.splitlines()
        self.assertEqual(lines[0], "libtbhex.so.1 libtbhex1 #MINVER#")
        listed = {}
        for line in lines[1:]:
            if line.startswith("*"):
                continue
            symbol, version = line.split()
            listed[symbol] = version
        entries = map_entries()
        self.assertIn(("tb_open", "TBHEX_1.2"), entries)
        want = {f"{name}@{node}" for name, node in entries} | {f"{node}@{node}" for _, node in entries}
        self.assertEqual(set(listed), want)
        # What TBHEX_1.2 holds came with 1.2.0; a later node's names with their release.
        for symbol, version in listed.items():
            node = symbol.split("@")[1]
            self.assertEqual(version, re.sub(r"TBHEX_(\d+)\.(\d+)", r"\1.\2.0", node), symbol)


if __name__ == "__main__":
    unittest.main()
