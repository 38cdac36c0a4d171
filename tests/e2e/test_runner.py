"""End-to-end runs of the script runner: exit codes, the exact log bytes, start-up failures,
the log lock, line ends, and the information switches."""

import fcntl
import os
import re
import signal
import subprocess
import time
import unittest

from harness import ORVEX, EXIT_CANCEL, EXIT_ERROR, EXIT_OK, OrvexCase

START = re.compile(rb"^\(I\)Orvex v0\.9g \d{4}-\d\d-\d\d \d\d:\d\d:\d\d -Starting\r\n"
                   rb"\(I\)[^\r\n]+\r\n(\(I\)OS \d+\.\d+ [^\r\n]*\r\n)?")
END = re.compile(rb"\(I\)\d+:\d\d:\d\d:\d\d -Script Elapsed Time\r\n"
                 rb"\(I\)Orvex v0\.9g \d{4}-\d\d-\d\d \d\d:\d\d:\d\d -Ending\r\n$")


def middle(log):
    """The log bytes between the start lines and the end lines."""
    start = START.match(log)
    end = END.search(log)
    assert start and end, log
    return log[start.end():end.start()]


class ExitCodes(OrvexCase):
    def test_script_of_comments_ends_with_0_and_the_log_frame(self):
        r = self.run_script("; nothing to do\n\n :label-like\n:label\n")
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        self.assertEqual(middle(r.log), b"")
        self.assertEqual(r.stderr, b"")

    def test_rejected_lines_end_with_700(self):
        cases = [
            ("foo.bar x", b"", "Invalid command group specified in script: foo"),
            ("\tsys.logtime", b"", "Invalid command group specified in script: \tsys"),
            ("ftp get", b"", "Invalid script command: ftp get"),
            ("ftp.x a.txt", b"", "Invalid script command: ftp.x a.txt"),
            ("popd.list x", b"[POPD]", "The popd command group is not supported"),
            # Only the "P" and the digit of a prompt token are looked at.
            ("sys.logtime %Pxxxxx1y 5%", b"[PROMPT]", "Empty command prompt argument 1"),
        ]
        for line, tag, text in cases:
            with self.subTest(line=line):
                r = self.run_script("; first\n" + line + "\nfoo.never reached\n")
                self.assertEqual(r.returncode, EXIT_ERROR)
                self.assertEqual(middle(r.log),
                                 b"(E)" + tag + b"Error Message: " + text.encode() + b"\r\n")
                self.assertEqual(r.stderr, b"Error: " + text.encode() + b"\n")

    def test_bare_lf_script_keeps_the_last_character(self):
        r = self.run_script("; a\nfoo.bar xyz\n", crlf=False)
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"Invalid command group specified in script: foo\r\n", r.log)

    def test_parsed_lines_and_traces_are_logged_exactly(self):
        r = self.run_script("sys.setting loglevel=6\nSYS.logtime\nsys.logtime   a  \n"
                            "sys.logtime %2%-%1%\n", ["-1:x", "-2:y"])
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        body = middle(r.log).replace(b"\r\n", b"\n")
        body = re.sub(rb"\(I\)\[SYS\]\d{4}-\d\d-\d\d \d\d:\d\d:\d\d -Time\n", b"T\n", body)
        self.assertEqual(body, b"(C)[SYS]logtime \nT\n"
                               b"(C)[SYS]logtime   a\nT\n"
                               b"(C)[PROMPT]expandcl2 sys.logtime %2%-%1%\n"
                               b"(D)Setting first mp_List node: sys.logtime y-%1%\n"
                               b"(C)[PROMPT]expandcl1 sys.logtime y-%1%\n"
                               b"(D)Setting first mp_List node: sys.logtime y-x\n"
                               b"(C)[SYS]logtime y-x\nT\n"
                               b"(D)Deleting mp_List node: \n")
        self.assertNotIn(b"\n", r.log.replace(b"\r\n", b""))

    def test_overlong_line_is_refused(self):
        r = self.run_script("sys.logtime " + "a" * 3000 + "\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)Error Message: Invalid script command: sys.logtime aaaa", r.log)


class StartUp(OrvexCase):
    def test_a_closed_standard_error_does_not_end_the_run_early(self):
        script = self.script("foo.bar\n")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                  stdout=write_end, stderr=write_end, timeout=30)
        finally:
            os.close(write_end)
        self.assertEqual(proc.returncode, EXIT_ERROR)
        with open(script + ".log", "rb") as f:
            self.assertTrue(f.read().endswith(b" -Ending\r\n"))

    def test_missing_script_reports_and_logs_nothing(self):
        missing = self.path("none.orx")
        r = self.run_orvex([missing])
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertEqual(r.stderr, ("Error: Unable to open script file %s, reason: "
                                    "The file could not be located (No such file or "
                                    "directory)\n" % missing).encode())
        self.assertFalse(os.path.exists(missing + ".log"))

    def test_unwritable_log_reports_its_reason(self):
        script = self.script("; x\n")
        log = self.path("no", "such", "dir.log")
        r = self.run_orvex([script, "-L:" + log], log=log)
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertEqual(r.stderr, ("Error: Unable to create or open log file %s, reason: "
                                    "All or part of the path is invalid (No such file or "
                                    "directory)\n" % log).encode())

    def test_log_option_appends(self):
        script = self.script("; x\n")
        log = self.path("run.log")
        self.write("run.log", b"earlier\r\n")
        r = self.run_orvex([script, "-L:" + log], log=log)
        self.assertEqual(r.returncode, EXIT_OK)
        self.assertTrue(r.log.startswith(b"earlier\r\n(I)Orvex v0.9g "))
        self.assertFalse(os.path.exists(script + ".log"))

    def test_second_run_on_a_held_log_fails_and_keeps_it(self):
        script = self.script("; x\n")
        log = script + ".log"
        self.write(os.path.basename(log), b"first run\r\n")
        with open(log, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            r = self.run_orvex([script])
        self.assertEqual(r.returncode, EXIT_ERROR)
        # The old text first; then who holds it: this test process.
        self.assertEqual(r.stderr, ("Error: Unable to create log file %s, reason: SHARE.EXE "
                                    "was not loaded, or a shared region was locked; another run "
                                    "of this script holds the log (process %d)\n"
                                    % (log, os.getpid())).encode())
        self.assertEqual(r.log, b"first run\r\n")

    def test_a_log_that_is_the_script_itself_fails_and_leaves_the_script(self):
        text = "sys.logtime\r\n"
        script = self.script(text)
        os.symlink(script, script + ".log")
        for args, message in (([script, "-L:" + script], "Unable to create or open log file"),
                              ([script], "Unable to create log file")):
            with self.subTest(args=args):
                r = self.run_orvex(args, log=script)
                self.assertEqual(r.returncode, EXIT_ERROR)
                log = args[1][3:] if len(args) > 1 else script + ".log"
                self.assertEqual(r.stderr, ("Error: %s %s, reason: SHARE.EXE was not loaded, "
                                            "or a shared region was locked\n"
                                            % (message, log)).encode())
                self.assertEqual(r.log, text.encode())

    def test_no_argument_without_a_terminal_says_so_and_fails(self):
        r = self.run_orvex([])
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertEqual(r.stderr, b"Error: no script given, and no terminal to choose one on\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_information_switches(self):
        for args, expect in ((["--version"], b"Orvex v0.9g\n"), (["--help"], b"Exit codes")):
            with self.subTest(args=args):
                r = self.run_orvex(args)
                self.assertEqual(r.returncode, 0)
                self.assertIn(expect, r.stdout)
        r = self.run_orvex(["--help"])
        self.assertIn(b"188", r.stdout)


class Chooser(OrvexCase):
    def choose(self, keys, drawn=None):
        """Starts orvex without arguments on a terminal and types `keys` at the chooser; what
        it drew is appended to the list `drawn` when one is given."""
        from ttyrun import TtyRun
        run = TtyRun([], cwd=self.dir)
        try:
            run.expect(b"\x1b]0;Orx - Select Script\x07")
            run.expect(b"Script: ")
            run.type(keys)
            code = run.wait()
            if drawn is not None:
                time.sleep(0.1)
                drawn.append(run.output())
            return code
        finally:
            run.close()

    def test_a_chosen_script_runs(self):
        script = self.script("sys.logtime\n")
        drawn = []
        self.assertEqual(self.choose(script.encode() + b"\r", drawn), EXIT_OK)
        with open(script + ".log", "rb") as f:
            self.assertIn(b" -Time\r\n", f.read())
        # The chooser gives the terminal's title back before the panel saves it for itself.
        self.assertRegex(drawn[0], rb"(?s)^\x1b\[22;0t\x1b\]0;Orx - Select Script\x07.*"
                                   rb"\x1b\[23;0t\x1b\[22;0t\x1b\]0;Orvex v0\.9g\x07")
        self.assertTrue(drawn[0].endswith(b"\x1b[23;0t"), drawn[0])

    def test_tab_completes_the_common_part_and_a_second_tab_lists(self):
        from ttyrun import TtyRun
        self.script("sys.logtime\n", name="nightly-upload.orx")
        self.script("sys.logtime\n", name="nightly-mirror.orx")
        os.mkdir(self.path("nightly-old"))
        run = TtyRun([], cwd=self.dir)
        try:
            at = run.expect(b"Script: ")
            run.type(b"nig\t")
            at = run.expect(b"Script: nightly-", start=at)
            run.type(b"\t")
            listed = run.expect(b"nightly-upload.orx\r", start=at)
            self.assertRegex(run.output()[at:listed],
                             rb"nightly-mirror\.orx +nightly-old/ +nightly-upload\.orx\r$")
            at = listed
            run.type(b"u\t")
            run.expect(b"Script: nightly-upload.orx", start=at)
            run.type(b"\r")
            self.assertEqual(run.wait(), EXIT_OK)
        finally:
            run.close()
        self.assertTrue(os.path.exists(self.path("nightly-upload.orx.log")))

    def test_a_missing_file_is_named_and_the_chooser_asks_again(self):
        from ttyrun import TtyRun
        script = self.script("sys.logtime\n")
        run = TtyRun([], cwd=self.dir)
        try:
            at = run.expect(b"Script: ")
            run.type(b"missing.orx\r")
            at = run.expect(b"No such file: missing.orx", start=at)
            at = run.expect(b"Script: ", start=at)
            run.type(os.path.basename(script).encode() + b"\r")
            self.assertEqual(run.wait(), EXIT_OK)
        finally:
            run.close()
        self.assertTrue(os.path.exists(script + ".log"))
        self.assertFalse(os.path.exists(self.path("missing.orx.log")))

    def test_a_dismissed_chooser_is_a_silent_701_without_a_log(self):
        for keys in (b"\r", b"\x04", b"\x1b", b"typed\x03"):
            with self.subTest(keys=keys):
                drawn = []
                self.assertEqual(self.choose(keys, drawn), EXIT_CANCEL)
                self.assertEqual(os.listdir(self.dir), [])
                self.assertTrue(drawn[0].startswith(b"\x1b[22;0t\x1b]0;Orx - Select Script"))
                self.assertTrue(drawn[0].endswith(b"\x1b[23;0t"), drawn[0])

    def test_a_cancel_signal_dismisses_an_open_chooser(self):
        from ttyrun import TtyRun
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                run = TtyRun([], cwd=self.dir)
                try:
                    run.expect(b"Script: ")
                    run.type(b"half-typed")
                    run.expect(b"half-typed")
                    os.kill(run.proc.pid, sig)
                    self.assertEqual(run.wait(), EXIT_CANCEL)
                finally:
                    run.close()
                self.assertEqual(os.listdir(self.dir), [])


class Cancel(OrvexCase):
    def test_sigterm_during_a_wait_ends_with_701(self):
        script = self.script("wait.delayseconds 30\n")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig=sig):
                log = script + ".log"
                # The last signal's run left its log: only this run's start lines may count.
                if os.path.exists(log):
                    os.unlink(log)
                proc = subprocess.Popen([ORVEX, script], cwd=self.dir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    if os.path.exists(log) and b"Starting" in open(log, "rb").read():
                        break
                    time.sleep(0.02)
                time.sleep(0.2)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=10)
                self.assertEqual(proc.returncode, EXIT_CANCEL)
                data = open(log, "rb").read()
                self.assertIn(b"(E)[WAIT]Error Message: Script Cancelled\r\n", data)
                self.assertTrue(END.search(data))
                self.assertEqual(err, b"")


class PtyCase(OrvexCase):
    def run_on_pty(self, script, timeout=20, columns=None):
        """Runs orvex with a pseudo-terminal as standard error; returns (code, bytes drawn)."""
        import pty
        import select
        import struct
        import termios
        master, slave = pty.openpty()
        if columns:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=slave, close_fds=True)
        os.close(slave)
        drawn = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                drawn += chunk
            elif proc.poll() is not None:
                break
        os.close(master)
        return proc.wait(timeout=10), drawn


class Panel(PtyCase):
    def test_panel_is_drawn_on_a_terminal_only(self):
        script = self.script("wait.delayseconds 1\n")
        code, drawn = self.run_on_pty(script)
        self.assertEqual(code, EXIT_OK)
        self.assertIn(b"\x1b]0;Orvex v0.9g\x07", drawn)
        self.assertIn(b" Local:  ", drawn)
        r = self.run_orvex([script])
        self.assertEqual(r.returncode, EXIT_OK)
        self.assertEqual(r.stderr, b"")

    def test_error_text_reaches_a_terminal_without_control_characters(self):
        # A label name (like a name a server lists) may hold a terminal command.
        script = self.script("sys.goto x\x1b]0;taken\x07y\n")
        code, drawn = self.run_on_pty(script)
        self.assertEqual(code, EXIT_ERROR)
        self.assertIn(b"Error: Unable to find script label: x?]0;taken?y", drawn)
        self.assertNotIn(b"\x1b]0;taken", drawn)
        r = self.run_orvex([script])  # not a terminal: the text is passed on as it is
        self.assertEqual(r.stderr, b"Error: Unable to find script label: x\x1b]0;taken\x07y\n")


class PanelEnding(PtyCase):
    def test_window_closes_with_the_run_and_gives_the_title_back(self):
        # (script, what the run draws last): the panel goes, an error line takes its place,
        # after sys.hide nothing is drawn again; the terminal's own title is restored.
        # Up to the panel's first line, each of its five lines erased, back up to the first.
        erase = b"\r\x1b[4A\x1b[2K" + b"\x1b[B\x1b[2K" * 4 + b"\x1b[4A\r"
        cases = [("wait.delayseconds 2\n", EXIT_OK, erase + b"\x1b[23;0t"),
                 ("wait.delayseconds 1\nsys.goto nowhere\n", EXIT_ERROR,
                  erase + b"Error: Unable to find script label: nowhere\r\n\x1b[23;0t"),
                 ("sys.hide\nwait.delayseconds 1\n", EXIT_OK, erase + b"\x1b[23;0t")]
        for text, expected_code, ending in cases:
            with self.subTest(script=text):
                code, drawn = self.run_on_pty(self.script(text))
                self.assertEqual(code, expected_code)
                self.assertTrue(drawn.startswith(b"\x1b[22;0t\x1b]0;Orvex v0.9g\x07"), drawn)
                self.assertTrue(drawn.endswith(ending), drawn)
        self.assertNotIn(b"Waiting", drawn)


class PanelOfAWait(PtyCase):
    def test_a_wait_shows_time_left_and_percentage_also_on_a_narrow_terminal(self):
        for columns in (80, 30):
            with self.subTest(columns=columns):
                code, drawn = self.run_on_pty(self.script("wait.delayseconds 2\n"),
                                              columns=columns)
                self.assertEqual(code, EXIT_OK)
                # A move up to the panel's top starts the next frame: a line break here.
                frames = re.sub(rb"\r?\x1b\[[0-9]*A", b"\r\n", drawn)
                lines = re.sub(rb"\x1b(\[[0-9;]*[A-Za-z]|\][^\x07]*\x07)|\r(?!\n)", b"",
                               frames).split(b"\r\n")
                self.assertIn(b" Waiting for 2 seconds", lines)
                self.assertTrue(any(re.match(rb" :01( |$)", line) for line in lines), lines)
                self.assertTrue(any(line.endswith(b"] 50%") for line in lines), lines)
                # The bar never shows without its percentage, not even for a moment.
                bars = [line for line in lines if line.startswith(b" [")]
                self.assertTrue(bars and all(line.endswith(b"%") for line in bars), bars)
                self.assertLessEqual(max(len(line) for line in lines), columns - 1)


if __name__ == "__main__":
    unittest.main()
