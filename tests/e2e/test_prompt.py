"""End-to-end runs of the prompt group: questions answered on a pseudo-terminal (OK, the
default kept, masked input, Cancel, no terminal, a cancel signal while asking) and the values
of the command line and of the answers substituted into later lines, one token a pass."""

import os
import select
import signal
import subprocess
import termios
import unittest

from harness import ORVEX, EXIT_CANCEL, EXIT_ERROR, EXIT_OK, OrvexCase
from ttyrun import TtyRun


class Questions(OrvexCase):
    def ask(self, script, question, keys, log_level=5, shown=None):
        """Runs the script on a terminal, types `keys` once `question` shows (and, when `shown`
        is given, waits until the answer line shows it before pressing Enter); returns
        (exit code, what was drawn, the log)."""
        path = self.script("sys.setting loglevel=%d\n" % log_level + script)
        run = TtyRun([path], cwd=self.dir)
        try:
            at = run.expect(question.encode())
            run.type(keys)
            if shown is not None:
                run.expect(shown, start=at)
                run.type(b"\r")
            code = run.wait()
            drawn = run.output()
            flags = run.terminal_flags()
        finally:
            run.close()
        self.assertTrue(flags & termios.ICANON and flags & termios.ECHO,
                        "the terminal was given its settings back")
        with open(path + ".log", "rb") as f:
            return code, drawn, f.read()

    def test_an_answer_goes_into_the_next_line(self):
        code, drawn, log = self.ask("prompt.prompt1 Which folder?\nsys.pattern %PROMPT1%\n",
                                    "Which folder?", b"reports\r")
        self.assertEqual(code, EXIT_OK, log)
        self.assertIn(b"(C)[PROMPT]expand1 sys.pattern %PROMPT1%\r\n"
                      b"(C)[SYS]pattern reports\r\n", log)

    def test_the_default_is_offered_for_editing(self):
        code, drawn, log = self.ask("prompt.default2 /srv/in\nprompt.prompt2 Source?\n"
                                    "sys.pattern %PROMPT2%\n", "Source?", b"\r")
        self.assertEqual(code, EXIT_OK, log)
        self.assertIn(b"> /srv/in", drawn)
        self.assertIn(b"(C)[SYS]pattern /srv/in\r\n", log)
        code, drawn, log = self.ask("prompt.default2 /srv/in\nprompt.prompt2 Source?\n"
                                    "sys.pattern %PROMPT2%\n", "Source?", b"\x7f\x7fout\r")
        self.assertIn(b"(C)[SYS]pattern /srv/out\r\n", log)

    def test_a_masked_answer_never_reaches_the_screen_or_the_log(self):
        code, drawn, log = self.ask("prompt.setting prompt3password=yes\n"
                                    "prompt.prompt3 Password?\n"
                                    "sys.pattern x%PROMPT3%y\n"
                                    "sys.goto s3cr3t-label\n",
                                    "Password?", b"s3cr3t", log_level=6, shown=b"> ******")
        self.assertEqual(code, EXIT_ERROR)
        self.assertIn(b"******", drawn)
        self.assertNotIn(b"s3cr3t", drawn)
        self.assertNotIn(b"s3cr3t", log)
        self.assertIn(b"(C)[SYS]pattern x" + b"x" * 8 + b"y\r\n", log)
        self.assertIn(b"Unable to find script label: xxxxxxxx-label", log)

    def test_password_setting_no_shows_the_answer_again(self):
        code, drawn, log = self.ask("prompt.setting prompt1password=yes\n"
                                    "prompt.setting prompt1password=no\n"
                                    "prompt.prompt1 Name?\n", "Name?", b"plain", shown=b"> plain")
        self.assertEqual(code, EXIT_OK)
        self.assertIn(b"plain", drawn)

    def test_cancel_keys(self):
        for key in (b"\x1b", b"\x04"):
            with self.subTest(key=key):
                code, drawn, log = self.ask("prompt.prompt2 Go on?\nsys.logtime\n",
                                            "Go on?", b"typed" + key)
                self.assertEqual(code, EXIT_ERROR)
                self.assertIn(b"(E)[PROMPT]Error Message: User cancelled prompt1: Go on?\r\n",
                              log)
                self.assertNotIn(b"-Time", log)

    def test_ctrl_c_cancels_the_run_even_under_an_error_label_without_limit(self):
        code, drawn, log = self.ask("sys.setting errorlabelrepeats=0\n"
                                    "sys.onerrorgoto again\n"
                                    ":again\n"
                                    "prompt.prompt1 Go on?\n"
                                    "sys.logtime\n", "Go on?", b"typed\x03")
        self.assertEqual(code, EXIT_CANCEL, log)
        self.assertTrue(log.rstrip(b"\r\n").split(b"\r\n")[-3].endswith(
            b"Error Message: Script Cancelled"), log)
        self.assertNotIn(b"User cancelled", log)
        self.assertNotIn(b"-Time", log)

    def test_a_cancelled_value_is_empty_afterwards(self):
        code, drawn, log = self.ask("sys.onerrorgoto later\n"
                                    "prompt.prompt1 Value?\n"
                                    ":later\n"
                                    "sys.pattern %PROMPT1%\n", "Value?", b"\x1b")
        self.assertEqual(code, EXIT_ERROR)
        self.assertIn(b"User cancelled prompt1: Value?", log)
        self.assertIn(b"(E)[PROMPT]Error Message: Empty command prompt argument 1\r\n", log)

    def test_an_answer_holding_a_token_is_inserted_once(self):
        code, drawn, log = self.ask("prompt.prompt1 Token?\nsys.pattern %PROMPT1%\n",
                                    "Token?", b"%PROMPT1%\r")
        self.assertEqual(code, EXIT_OK, log)
        self.assertEqual(log.count(b"(C)[PROMPT]expand1"), 1)
        self.assertIn(b"(C)[SYS]pattern %PROMPT1%\r\n", log)

    def test_without_a_terminal_a_prompt_is_cancelled(self):
        # A session of its own has no controlling terminal, even when the tests are started
        # from one (the question would otherwise wait on the caller's terminal).
        path = self.script("prompt.prompt1 Anyone there?\n")
        proc = subprocess.run([ORVEX, path], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30, start_new_session=True)
        self.assertEqual(proc.returncode, EXIT_ERROR)
        with open(path + ".log", "rb") as f:
            self.assertIn(b"(E)[PROMPT]Error Message: "
                          b"No terminal to ask for prompt 1: Anyone there?\r\n", f.read())

    def test_a_terminal_on_standard_input_is_asked_without_being_the_controlling_one(self):
        path = self.script("sys.setting loglevel=5\nprompt.prompt1 Here?\n"
                           "sys.pattern %PROMPT1%\n")
        master, slave = os.openpty()
        # A session of its own and the pty given only as its streams: no controlling terminal.
        proc = subprocess.Popen([ORVEX, path], cwd=self.dir, stdin=slave, stdout=slave,
                                stderr=slave, start_new_session=True)
        os.close(slave)
        try:
            drawn = b""
            while b"Here?" not in drawn:
                ready, _, _ = select.select([master], [], [], 10)
                self.assertTrue(ready, "the question was not drawn: %r" % drawn)
                drawn += os.read(master, 4096)
            os.write(master, b"yes\r")
            self.assertEqual(proc.wait(timeout=10), EXIT_OK)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=5)
            os.close(master)
        with open(path + ".log", "rb") as f:
            self.assertIn(b"(C)[SYS]pattern yes\r\n", f.read())

    def test_the_loop_runs_while_asking_and_a_signal_cancels(self):
        path = self.script("prompt.prompt1 Waiting?\n")
        run = TtyRun([path], cwd=self.dir)
        try:
            run.expect(b"Waiting?")
            os.kill(run.proc.pid, signal.SIGTERM)
            code = run.wait()
            flags = run.terminal_flags()
        finally:
            run.close()
        self.assertEqual(code, EXIT_CANCEL)
        self.assertTrue(flags & termios.ICANON and flags & termios.ECHO)
        with open(path + ".log", "rb") as f:
            self.assertIn(b"(E)[PROMPT]Error Message: Script Cancelled\r\n", f.read())

    def test_a_run_in_the_background_of_its_terminal_does_not_take_it(self):
        path = self.script("prompt.prompt1 Anyone?\n")
        # A shell with job control starts orvex as a background job of the terminal.
        run = TtyRun([path], cwd=self.dir, wrapper=["sh", "-c", 'set -m; "$@" & wait $!', "sh"])
        try:
            code = run.wait()
        finally:
            run.close()
        self.assertEqual(code, EXIT_ERROR)
        with open(path + ".log", "rb") as f:
            self.assertIn(b"No terminal to ask for prompt 1: Anyone?", f.read())


class Values(OrvexCase):
    def test_command_line_values_fill_one_token_a_pass(self):
        r = self.run_script("sys.setting loglevel=5\nsys.pattern %1%-%2%.txt\n",
                            extra_args=["-1:alpha", "-2:beta"])
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        lines = [l for l in self.body(r) if l.startswith("(C)")]
        self.assertEqual(lines[-3:], ["(C)[PROMPT]expandcl1 sys.pattern %1%-%2%.txt",
                                      "(C)[PROMPT]expandcl2 sys.pattern alpha-%2%.txt",
                                      "(C)[SYS]pattern alpha-beta.txt"])

    def test_missing_values(self):
        cases = [
            # a token without its command-line value stays literal text
            ("sys.setting loglevel=5\nsys.pattern a%3%b\n", [], EXIT_OK,
             b"(C)[SYS]pattern a%3%b\r\n"),
            # an explicit expandcl without a value drops its line silently
            ("prompt.expandcl3 sys.goto %3%\nsys.logtime\n", [], EXIT_OK, b" -Time\r\n"),
            ("sys.pattern %PROMPT1%\n", [], EXIT_ERROR,
             b"(E)[PROMPT]Error Message: Empty command prompt argument 1\r\n"),
            ("prompt.cl4\n", [], EXIT_ERROR,
             b"(E)[PROMPT]Error Message: Empty command line argument\r\n"),
            ("prompt.ask x\n", [], EXIT_ERROR,
             b"(E)[PROMPT]Error Message: Invalid Prompt command: ask\r\n"),
        ]
        for script, args, code, text in cases:
            with self.subTest(script=script):
                r = self.run_script(script, extra_args=args)
                self.assertEqual(r.returncode, code, r.log)
                self.assertIn(text, r.log)

    def test_a_percent_sign_before_the_token_takes_the_token_place(self):
        r = self.run_script("sys.setting loglevel=5\nprompt.expandcl1 sys.pattern 50% off %x\n",
                            extra_args=["-1:v"])
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        self.assertIn(b"(C)[SYS]pattern 50vff %x\r\n", r.log)


if __name__ == "__main__":
    unittest.main()
