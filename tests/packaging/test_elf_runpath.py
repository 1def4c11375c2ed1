"""No program or library of the build searches the current directory (or one
relative to it) for libraries: every ELF file under TBHEX_BUILD_DIR has only
absolute and $ORIGIN entries in its RPATH and RUNPATH. The checker itself is
tried on small programs linked with each kind of entry, and its reading of
the dynamic section against readelf's."""
import os
import re
import subprocess
import tempfile
import unittest

import elf_runpath

BUILD = os.environ.get("TBHEX_BUILD_DIR")
CC = os.environ.get("TBHEX_CC", "cc")


def readelf_paths(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    return [(m.group(1).upper(), m.group(2))
            for m in re.finditer(r"\((RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.*)\]", out)]


@unittest.skipUnless(BUILD, "TBHEX_BUILD_DIR names the build tree")
class BuildTree(unittest.TestCase):
    def test_no_elf_file_searches_the_working_directory(self):
        problems = []
        for path in elf_runpath.files_under(BUILD):
            problems += elf_runpath.check_file(path)
        self.assertEqual(problems, [])

    def test_reading_matches_readelf_on_the_tool_and_a_test(self):
        tool = os.path.join(BUILD, "bin", "tbhex")
        with open(tool, "rb") as f:
            mine = elf_runpath.search_paths(f.read())
        self.assertEqual(mine, readelf_paths(tool))
        self.assertTrue(mine, "the tool carries a run path to find its library")
        # A test linked to the shared library, which keeps CMake's build run path.
        test = os.path.join(BUILD, "tests", "core", "core_read_test")
        with open(test, "rb") as f:
            self.assertEqual(elf_runpath.search_paths(f.read()), readelf_paths(test))


class Checker(unittest.TestCase):
    """Programs linked with one run path each, as the old RPATH and as RUNPATH."""

    CASES = [
        # (linker's -rpath value, the entries the checker must report)
        ("/opt/lib", []),
        ("$ORIGIN/../lib", []),
        ("/opt/lib:$ORIGIN", []),
        ("/opt/lib:", ["(empty entry: the current directory)"]),
        (":/opt/lib", ["(empty entry: the current directory)"]),
        ("/opt/lib::/usr/lib", ["(empty entry: the current directory)"]),
        ("lib", ["lib"]),
        ("/opt/lib:../lib", ["../lib"]),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.source = os.path.join(cls.tmp.name, "main.c")
        with open(cls.source, "w") as f:
            f.write("int main(void) { return 0; }\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def link(self, name, rpath, tags):
        out = os.path.join(self.tmp.name, name)
        subprocess.run([CC, self.source, "-o", out, f"-Wl,-rpath,{rpath}", f"-Wl,--{tags}-dtags"], check=True)
        return out

    def test_each_kind_of_entry(self):
        for i, (rpath, bad) in enumerate(self.CASES):
            for tags, tag in (("enable-new", "RUNPATH"), ("disable-new", "RPATH")):
                with self.subTest(rpath=rpath, tag=tag):
                    program = self.link(f"p{i}{tag}", rpath, tags)
                    with open(program, "rb") as f:
                        found = elf_runpath.search_paths(f.read())
                    self.assertEqual(found, [(tag, rpath)])
                    self.assertEqual(found, readelf_paths(program))
                    want = [f"{program}: {tag} [{rpath}] has {item}" for item in bad]
                    self.assertEqual(elf_runpath.check_file(program), want)

    def test_a_tree_with_one_bad_program_fails_the_command(self):
        tree = os.path.join(self.tmp.name, "tree")
        os.makedirs(os.path.join(tree, "bin"))
        good = self.link("tree/good", "/opt/lib", "enable-new")
        bad = self.link("tree/bin/bad", "/opt/lib:", "enable-new")
        with open(os.path.join(tree, "notes.txt"), "w") as f:
            f.write("not ELF\n")
        run = subprocess.run(["python3", elf_runpath.__file__, tree], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, f"{bad}: RUNPATH [/opt/lib:] has (empty entry: the current directory)\n")
        self.assertEqual(subprocess.run(["python3", elf_runpath.__file__, good]).returncode, 0)


if __name__ == "__main__":
    unittest.main()
