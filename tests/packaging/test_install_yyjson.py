"""scripts/install-yyjson.sh against stand-ins for apt, dpkg and pkg-config.

The stand-ins serve a made-up Debian archive: which mirrors answer, which
suites hold which revisions of yyjson 0.12.0 and what they depend on. They log
every apt call, so the tests see which sources, suites, versions and proxy
settings the script used, and whether it installed anything.
"""
import json
import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "install-yyjson.sh")

# One program for every stand-in, told apart by the name it is called by.
STUB = textwrap.dedent(r'''
    #!/usr/bin/python3
    import json, os, re, subprocess, sys
    world = json.load(open(os.environ["STUB_WORLD"]))
    log = open(os.environ["STUB_LOG"], "a")
    name, args = os.path.basename(sys.argv[0]), sys.argv[1:]

    def option(key):
        for i, a in enumerate(args):
            if a == "-o" and args[i + 1].startswith(key + "="):
                return args[i + 1].split("=", 1)[1]
        return None

    def source():
        with open(option("Dir::Etc::SourceList")) as f:
            fields = f.read().split()
        return fields[2], fields[3]  # after "deb [signed-by=...]": URI, suite

    def note(what, **kv):
        log.write(json.dumps(dict(what=what, **kv)) + "\n")

    def versions():
        uri, suite = source()
        return world["archive"].get(uri, {}).get(suite, {})

    if name == "pkg-config":
        sys.exit(0 if os.path.exists(os.environ["STUB_INSTALLED"]) else 1)
    if name == "apt-config":
        print(world.get("apt_config", ""))
        sys.exit(0)
    if name == "dpkg":
        if args == ["--print-architecture"]:
            print("amd64")
            sys.exit(0)
        if args[0] == "--compare-versions":
            sys.exit(subprocess.call(["/usr/bin/dpkg"] + args))
        if args[0] == "-i":
            note("install", debs=[os.path.basename(a) for a in args[1:]])
            open(os.environ["STUB_INSTALLED"], "w").close()
            sys.exit(0)
    if name == "apt-get" and "update" in args:
        uri, suite = source()
        conf = args[args.index("-c") + 1] if "-c" in args else None
        note("update", uri=uri, suite=suite, proxies=open(conf).read() if conf else "")
        if uri not in world["archive"]:
            print("E: Failed to fetch " + uri, file=sys.stderr)
            sys.exit(100)
        sys.exit(0)
    if name == "apt-cache" and "madison" in args:
        for v in versions():
            print(f" libyyjson0 | {v} | {source()[0]} {source()[1]}/main amd64 Packages")
        sys.exit(0)
    if name == "apt-cache" and "show" in args:
        package, version = args[-1].split("=")
        depends = versions()[version][package]
        print(f"Package: {package}\nVersion: {version}\nDepends: {depends}\n")
        sys.exit(0)
    if name == "apt-get" and "download" in args:
        wanted = [a for a in args if "=" in a and not a.startswith("Dir") and "::" not in a]
        note("download", packages=wanted, suite=source()[1], uri=source()[0])
        for w in wanted:
            package, version = w.split("=")
            open(f"{package}_{version}_amd64.deb", "w").close()
        sys.exit(0)
    print("stub: unexpected call " + name + " " + " ".join(args), file=sys.stderr)
    sys.exit(99)
''').lstrip()

LIBC = "libc6 (>= 2.14)"
TOO_NEW = "libc6 (>= 9.99)"


def revision(n, libc=LIBC):
    version = f"0.12.0+ds-{n}"
    return version, {"libyyjson0": libc, "libyyjson-dev": f"libyyjson0 (= {version})"}


class InstallYyjson(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbhex-yyjson-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        self.etc = os.path.join(self.dir, "etc")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.etc, "sources.list.d"))
        stub = os.path.join(self.bin, "stub")
        with open(stub, "w") as f:
            f.write(STUB)
        os.chmod(stub, stat.S_IRWXU)
        for name in ("pkg-config", "apt-config", "apt-get", "apt-cache", "dpkg"):
            os.symlink(stub, os.path.join(self.bin, name))
        self.log = os.path.join(self.dir, "log")
        self.installed = os.path.join(self.dir, "installed")

    def write(self, name, text):
        with open(os.path.join(self.etc, name), "w") as f:
            f.write(textwrap.dedent(text))

    def run_script(self, archive, apt_config=""):
        world = os.path.join(self.dir, "world.json")
        with open(world, "w") as f:
            json.dump({"archive": archive, "apt_config": apt_config}, f)
        env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], APT_ETC=self.etc, STUB_WORLD=world,
                   STUB_LOG=self.log, STUB_INSTALLED=self.installed)
        done = subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True, timeout=120)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = [json.loads(line) for line in f]
        return done, calls

    def test_every_source_form_is_read_and_testing_comes_before_unstable(self):
        self.write("sources.list", """\
            # a comment
            deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://one.example/debian bookworm main
            deb http://security.example/debian-security bookworm-security main
            """)
        self.write("sources.list.d/debian.sources", """\
            Types: deb
            URIs: mirror+file:/etc/apt/mirrors/debian.list https://two.example/debian/
            Suites: bookworm bookworm-updates
            Components: main
            """)
        self.write("sources.list.d/other.sources", """\
            Types: deb
            URIs: https://deb.nodesource.com/node_20.x
            Suites: nodistro
            """)
        # Only the last mirror answers, and only its unstable suite has yyjson.
        version, deps = revision(2)
        done, calls = self.run_script({"https://two.example/debian": {"testing": {}, "unstable": {version: deps}}})
        self.assertEqual(done.returncode, 0, done.stderr)
        updates = [(c["uri"], c["suite"]) for c in calls if c["what"] == "update"]
        self.assertEqual(updates, [
            ("http://one.example/debian", "testing"), ("http://one.example/debian", "unstable"),
            ("mirror+file:/etc/apt/mirrors/debian.list", "testing"),
            ("mirror+file:/etc/apt/mirrors/debian.list", "unstable"),
            ("https://two.example/debian", "testing"), ("https://two.example/debian", "unstable"),
        ])
        installs = [c for c in calls if c["what"] == "install"]
        self.assertEqual(installs, [{"what": "install", "debs": [
            "libyyjson0_0.12.0+ds-2_amd64.deb", "libyyjson-dev_0.12.0+ds-2_amd64.deb"]}])

    def test_any_revision_whose_dependencies_are_met_newest_first(self):
        self.write("sources.list", "deb http://one.example/debian bookworm main\n")
        archive = {"http://one.example/debian": {
            "testing": dict([revision(5, TOO_NEW), revision(3), revision(2)]),
            "unstable": dict([revision(9)]),
        }}
        done, calls = self.run_script(archive)
        self.assertEqual(done.returncode, 0, done.stderr)
        downloads = [c for c in calls if c["what"] == "download"]
        self.assertEqual([(d["suite"], d["packages"]) for d in downloads],
                         [("testing", ["libyyjson0=0.12.0+ds-3", "libyyjson-dev=0.12.0+ds-3"])])

    def test_apt_proxies_reach_the_throw_away_configuration(self):
        self.write("sources.list", "deb http://one.example/debian bookworm main\n")
        version, deps = revision(2)
        proxies = ('Acquire::http::Proxy "http://proxy.example:3128";\n'
                   'Acquire::https::Proxy "http://proxy.example:3129";')
        done, calls = self.run_script({"http://one.example/debian": {"testing": {version: deps}}},
                                      apt_config='APT::Architecture "amd64";\n' + proxies + '\nDir "/";')
        self.assertEqual(done.returncode, 0, done.stderr)
        updates = [c for c in calls if c["what"] == "update"]
        self.assertTrue(updates)
        for u in updates:
            self.assertEqual(u["proxies"].strip(), proxies)

    def test_when_nothing_works_one_message_says_what_was_tried_and_what_to_do(self):
        self.write("sources.list", "deb http://one.example/debian bookworm main\n")
        archive = {"http://one.example/debian": {"testing": dict([revision(4, TOO_NEW)]), "unstable": {}}}
        done, calls = self.run_script(archive)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        lines = done.stderr.splitlines()
        self.assertTrue(lines[0].startswith("install-yyjson: could not install yyjson 0.12.0"), done.stderr)
        self.assertIn("  - testing from http://one.example/debian: 0.12.0+ds-4 needs newer packages than this system has",
                      lines)
        self.assertIn("  - unstable from http://one.example/debian: no libyyjson0 0.12.0+ds-N there", lines)
        self.assertTrue(any(line.startswith("  - testing from http://deb.debian.org/debian: apt could not read")
                            for line in lines), done.stderr)
        self.assertIn("  dpkg -i libyyjson0_0.12.0+ds-*.deb libyyjson-dev_0.12.0+ds-*.deb", lines)
        self.assertFalse([c for c in calls if c["what"] in ("download", "install")])

    def test_nothing_is_fetched_when_pkg_config_already_sees_it(self):
        open(self.installed, "w").close()
        done, calls = self.run_script({})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
