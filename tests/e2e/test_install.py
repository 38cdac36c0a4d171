"""The program installs as a Debian program: `cmake --install` puts the binary, the man page
and the docs under a prefix, `cpack -G DEB` makes a package whose dependencies are the Debian
packages of its libraries, and the package unpacked into a scratch root runs. The man page
passes groff's and man's warnings. Skipped where the tools are missing."""

import gzip
import os
import shutil
import subprocess
import unittest

from harness import ORVEX, OrvexCase

BUILD = os.path.dirname(ORVEX)
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAN_PAGE = os.path.join(ROOT, "docs", "orvex.1")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=300, **kw)


class Install(OrvexCase):
    def test_cmake_install_puts_binary_man_page_and_docs_under_the_prefix(self):
        if not os.path.exists(os.path.join(BUILD, "cmake_install.cmake")):
            self.skipTest("no CMake build tree beside %s" % ORVEX)
        prefix = self.path("prefix")
        done = run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertEqual(done.returncode, 0, done.stderr)
        for relative in ("bin/orvex", "share/man/man1/orvex.1.gz",
                         "share/doc/orvex/script-language.md", "share/doc/orvex/README.md",
                         "share/doc/orvex/index.md", "share/doc/orvex/copyright",
                         "share/doc/orvex/systemd/orvex-nightly.timer"):
            self.assertTrue(os.path.exists(os.path.join(prefix, relative)), relative)
        # The project's README, not the index of docs/, which has the same name there.
        with open(os.path.join(ROOT, "README.md"), "rb") as f:
            project = f.read()
        with open(os.path.join(prefix, "share/doc/orvex/README.md"), "rb") as f:
            self.assertEqual(f.read(), project)
        with gzip.open(os.path.join(prefix, "share/man/man1/orvex.1.gz")) as f, \
                open(MAN_PAGE, "rb") as source:
            self.assertEqual(f.read(), source.read())
        version = run([os.path.join(prefix, "bin", "orvex"), "--version"])
        self.assertEqual(version.stdout, b"Orvex v0.9g\n")

    @unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"),
                         "dpkg-deb or cpack is missing")
    def test_the_deb_unpacked_into_a_scratch_root_runs(self):
        if not os.path.exists(os.path.join(BUILD, "CPackConfig.cmake")):
            self.skipTest("no CPack configuration in %s" % BUILD)
        out = self.path("pkg")
        done = run(["cpack", "-G", "DEB", "-B", out, "--config",
                    os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode()
        self.assertIn("libc6", depends)
        root = self.path("root")
        self.assertEqual(run(["dpkg-deb", "-x", deb, root]).returncode, 0)
        version = run([os.path.join(root, "usr", "bin", "orvex"), "--version"])
        self.assertEqual(version.stdout, b"Orvex v0.9g\n", version.stderr)
        for relative in ("usr/share/man/man1/orvex.1.gz", "usr/share/doc/orvex/ftp.md",
                         "usr/share/doc/orvex/copyright", "usr/share/doc/orvex/changelog.gz"):
            self.assertTrue(os.path.exists(os.path.join(root, relative)), relative)
        listing = run(["dpkg-deb", "-c", deb]).stdout.decode()
        for line in listing.splitlines():
            self.assertIn(" root/root ", line)
        if shutil.which("lintian"):
            checked = run(["lintian", "--tag-display-limit", "0", deb])
            errors = [l for l in checked.stdout.decode().splitlines() if l.startswith("E:")]
            self.assertEqual(errors, [], checked.stdout.decode())


class ManPage(unittest.TestCase):
    @unittest.skipUnless(shutil.which("groff"), "groff is missing")
    def test_groff_has_no_warning(self):
        done = run(["groff", "-ww", "-man", "-z", MAN_PAGE])
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    @unittest.skipUnless(shutil.which("man"), "man is missing")
    def test_man_has_no_warning_and_shows_every_section(self):
        done = run(["man", "--warnings", "-l", MAN_PAGE],
                   env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        text = done.stdout.decode("utf-8", "replace")
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "THE SCRIPT LANGUAGE IN BRIEF",
                        "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES",
                        "SEE ALSO"):
            self.assertIn("\n" + section + "\n", text)

    def test_help_names_the_man_page_and_every_group(self):
        out = run([ORVEX, "--help"]).stdout.decode()
        self.assertIn("orvex(1)", out)
        for group in ("ftp.", "http.", "smtp.", "dun.", "sys.", "wait.", "prompt."):
            self.assertIn("\n  " + group, out)


class NightlyUnits(OrvexCase):
    UNITS = os.path.join(ROOT, "docs", "systemd")

    def test_the_user_units_depend_on_no_target_of_the_system_manager(self):
        # A user manager has no network-online.target (nor network.target, multi-user.target):
        # a dependency on one is never met there.
        system_only = ("network-online.target", "network.target", "multi-user.target",
                       "remote-fs.target", "nss-lookup.target")
        for name in ("orvex-nightly.service", "orvex-nightly.timer"):
            with open(os.path.join(self.UNITS, name)) as f:
                for line in f:
                    key, _, value = line.partition("=")
                    if key.strip() in ("Wants", "Requires", "After", "BindsTo", "WantedBy"):
                        for unit in value.split():
                            self.assertNotIn(unit, system_only, "%s: %s" % (name, line))

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is missing")
    def test_the_timer_and_the_service_pass_systemd_analyze_verify(self):
        # The service names the installed binary; verify checks it exists, so the copy tried
        # here names the one just built.
        for name in ("orvex-nightly.service", "orvex-nightly.timer"):
            with open(os.path.join(self.UNITS, name)) as f:
                text = f.read().replace("/usr/bin/orvex", ORVEX)
            self.write(name, text)
        done = run(["systemd-analyze", "verify", self.path("orvex-nightly.service"),
                    self.path("orvex-nightly.timer")])
        if b"Failed to initialize manager" in done.stderr:
            self.skipTest("systemd-analyze cannot run here: %s" % done.stderr.decode())
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        calendar = run(["systemd-analyze", "calendar", "*-*-* 02:15:00"])
        self.assertIn(b"Next elapse", calendar.stdout)

    def test_the_environment_file_gives_the_job_its_value(self):
        # What the service and the cron line do: values from the file, none on the command line.
        values = {}
        with open(os.path.join(self.UNITS, "nightly.env")) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, _, value = line.strip().partition("=")
                    values[name] = value
        self.assertIn("ORVEX_1", values)
        r = self.run_script('sys.setting loglevel=5\n'
                            'sys.runsync32 /bin/sh -c "echo %1% > got.txt"\n', env=values)
        self.assertEqual(r.returncode, 0, r.log)
        with open(self.path("got.txt")) as f:
            self.assertEqual(f.read(), values["ORVEX_1"] + "\n")
        # A value from the environment is a secret: the log shows only the mask.
        self.assertNotIn(values["ORVEX_1"], r.log.decode("latin-1"))


if __name__ == "__main__":
    unittest.main()
