import os
import tempfile
import unittest

import doc_links

ROOT = os.environ.get("TBHEX_SOURCE_DIR",
                      os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))


class ProjectDocuments(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        docs = doc_links.documents(ROOT)
        self.assertIn("README.md", docs)
        self.assertIn(os.path.join("docs", "api.md"), docs)
        problems = [p for d in docs for p in doc_links.broken_links(ROOT, d)]
        self.assertEqual(problems, [])

    def test_every_setup_command_exists(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            block = doc_links.setup_block(f.read())
        self.assertIsNotNone(block, "README.md has no code block under ## Set-up")
        self.assertIn("./dev test", [l.strip() for l in block])
        self.assertEqual(doc_links.missing_commands(ROOT, block), [])

    def test_readme_is_short(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            self.assertLess(len(f.read().split("\n")), 250)


class TheChecks(unittest.TestCase):
    """The checks themselves, on a small tree with one fault of each kind."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.mkdir(os.path.join(self.root, "docs"))
        self.write("docs/a.md", "# A\n\n## The `x` call: what, why\n\n## Twice\n\n## Twice\n")
        self.write("run", "#!/bin/sh\ncase \"$1\" in\n  demo)\n    ;;\n  test)\n    ;;\nesac\n")
        os.chmod(os.path.join(self.root, "run"), 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
            f.write(text)

    def test_links(self):
        cases = [
            ("[a](docs/a.md)", []),
            ("[a](docs/a.md#the-x-call-what-why)", []),
            ("[a](docs/a.md#twice-1)", []),
            ("[web](https://example.org/missing)", []),
            ("`[code](missing.md)`", []),
            ("```\n[code](missing.md)\n```", []),
            ("[b](docs/b.md)", ["no such file"]),
            ("[a](docs/a.md#twice-2)", ["no heading with that anchor"]),
            ("[self](#nowhere)", ["no heading with that anchor"]),
            ("# Here\n[self](#here)", []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.write("README.md", text + "\n")
                problems = doc_links.broken_links(self.root, "README.md")
                self.assertEqual(len(problems), len(expected), problems)
                for problem, want in zip(problems, expected):
                    self.assertIn(want, problem)

    def test_setup_commands(self):
        cases = [
            ("./run demo\n./run test   # comment\nsh -c true", 0),
            ("./run bench", 1),
            ("./missing test", 1),
            ("no-such-program-anywhere --x", 1),
        ]
        for block, failures in cases:
            with self.subTest(block=block):
                self.write("README.md", "# T\n\n## Set-up\n\n```\n" + block + "\n```\n")
                with open(os.path.join(self.root, "README.md"), encoding="utf-8") as f:
                    lines = doc_links.setup_block(f.read())
                self.assertEqual(len(doc_links.missing_commands(self.root, lines)), failures)


if __name__ == "__main__":
    unittest.main()
