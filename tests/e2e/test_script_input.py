"""A script read from a pipe (orvex /dev/stdin): every line runs, and a goto, which must read
the script again from its start, fails with a text that says why."""

import subprocess

from harness import ORVEX, EXIT_ERROR, EXIT_OK, OrvexCase


class ScriptFromAPipe(OrvexCase):
    def run_piped(self, text):
        log = self.path("piped.log")
        done = subprocess.run([ORVEX, "/dev/stdin", "-L:" + log], input=text.encode(),
                              cwd=self.dir, capture_output=True, timeout=30)
        with open(log, "rb") as f:
            return done, f.read().decode("latin-1")

    def test_every_line_of_a_piped_script_runs(self):
        done, log = self.run_piped("sys.logtime\nsys.setting loglevel=5\nsys.pattern last\n")
        self.assertEqual(done.returncode, EXIT_OK, log)
        self.assertIn(" -Time\r\n", log)
        self.assertIn("(C)[SYS]pattern last\r\n", log)

    def test_a_goto_in_a_piped_script_says_labels_need_a_seekable_file(self):
        done, log = self.run_piped("sys.logtime\nsys.goto end\nsys.logtime\n:end\n")
        self.assertEqual(done.returncode, EXIT_ERROR, log)
        text = ("Unable to find script label: end, reason: labels need a seekable script file, "
                "and this script is read from a pipe")
        self.assertIn("(E)[SYS]Error Message: %s\r\n" % text, log)
        self.assertEqual(done.stderr, ("Error: %s\n" % text).encode())
