"""Secrets stay out of the log, standard error, the panel on a terminal and the process list:
password lines however spelled, the values of tokens a password line uses (from the start of
the run), replies that echo a password however reads cut them, and short passwords that must
not disfigure other lines. Also the command-line values from the environment, a value with a
line break refused, a log that cannot be written, and C1 controls kept off the terminal."""

import os
import subprocess
import time
import unittest

from fakeftp import FakeFtpServer
from ftpservers import Pyftpdlib, Vsftpd
from httpservers import PythonHttp
from harness import EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase
from ttyrun import TtyRun

MASK = "xxxxxxxx"
SLEEP = '/bin/sh -c "sleep 0.3" --token='


class SecretRun(OrvexCase):
    def run_watching(self, args, hidden, env=None, timeout=60):
        """Runs orvex and reads /proc/PID/cmdline until it shows `hidden`; returns
        (exit code, stderr, cmdline, log text)."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.Popen([ORVEX] + args, cwd=self.dir, env=full_env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        cmdline = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                    cmdline = f.read()
            except OSError:
                break
            if hidden in cmdline:
                break
            time.sleep(0.01)
        try:
            _, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate(timeout=5)
            raise
        log = self.read_log(args[0] + ".log")
        return proc.returncode, stderr.decode("latin-1"), cmdline, log

    def read_log(self, path):
        path = os.path.join(self.dir, path)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def assertHidden(self, secret, *texts):
        for text in texts:
            if isinstance(text, bytes):
                text = text.decode("latin-1")
            self.assertNotIn(secret, text)


class PasswordLines(SecretRun):
    """Against vsftpd, a real server that logs a system user in."""

    def setUp(self):
        super().setUp()
        self.ftp = Vsftpd().start()
        self.addCleanup(self.ftp.stop)

    def head(self):
        return ["sys.setting loglevel=6", "ftp.setting passive",
                "ftp.remoteport %d" % self.ftp.port, "ftp.open 127.0.0.1",
                "ftp.username " + self.ftp.user]

    def test_a_token_of_a_password_line_is_secret_from_the_start(self):
        secret = self.ftp.password
        path = self.script("\n".join([
            "sys.setting loglevel=6",
            "sys.runsync32 /bin/sh -c \"sleep 1\" --token=%1%",
            "sys.logtime before %1% login",
        ] + self.head() + ["ftp.password %1%", "ftp.close", ""]))
        code, stderr, cmdline, log = self.run_watching([path, "-1:" + secret],
                                                       hidden=b"\0-1:" + MASK.encode() + b"\0")
        self.assertEqual(code, EXIT_OK, log)
        self.assertHidden(secret, log, stderr, cmdline)
        self.assertIn(b"\0-1:" + MASK.encode() + b"\0", cmdline)
        for line in ["(C)[SYS]runsync32 /bin/sh -c \"sleep 1\" --token=" + MASK,
                     "(C)[FTP]password " + MASK, "(S)[FTP]PASS " + MASK]:
            self.assertIn(line + "\r\n", log)
        self.assertIn("230 Login successful.", log)

    def test_password_lines_however_spelled(self):
        secret = self.ftp.password
        cases = [
            # (the line, the exit code, a line the log must hold)
            ("ftp.password\t%s" % secret, EXIT_ERROR,
             "(E)[FTP]Error Message: Invalid FTP command: password\t" + MASK),
            ("ftp.password    %s" % secret, EXIT_ERROR, "(C)[FTP]password    " + MASK),
            ("ftp.quote  PASS %s" % secret, None, "(C)[FTP]quote  PASS " + MASK),
            ("ftp.quote\tPASS %s" % secret, EXIT_ERROR, "(C)[FTP]quote\tPASS " + MASK),
            ("ftp.quote pass\t%s" % secret, None, "(S)[FTP]pass\t" + MASK),
        ]
        for line, expect, shown in cases:
            with self.subTest(line=line):
                path = self.script("\n".join(self.head() + [line, "ftp.close", ""]))
                result = self.run_orvex([path], timeout=60)
                log = result.log.decode("latin-1")
                if expect is not None:
                    self.assertEqual(result.returncode, expect, log)
                self.assertHidden(secret, log, result.stderr)
                self.assertIn(shown + "\r\n", log)

    def test_the_panel_on_a_terminal_shows_no_password(self):
        secret = self.ftp.password
        path = self.script("\n".join(self.head() + [
            "ftp.quote  PASS %1%", "ftp.password\t%1%", ""]))
        run = TtyRun([path, "-1:" + secret], cwd=self.dir)
        try:
            code = run.wait(timeout=30)
        finally:
            run.close()  # waits until the reader has taken everything drawn
        drawn = run.output()
        self.assertEqual(code, EXIT_ERROR)
        # The panel ends each line it draws with an erase to the end of the line.
        self.assertIn(b" Sending command  PASS " + MASK.encode() + b"\x1b[K", drawn)
        self.assertHidden(secret, drawn, self.read_log("job.orx.log"))


class PromptedPasswords(SecretRun):
    def test_an_answer_a_password_line_uses_is_a_secret_though_typed_plainly(self):
        answer = "typed-secret-7"
        path = self.script("\n".join([
            "sys.setting loglevel=6", "prompt.prompt1 Password?",
            "sys.runsync32 /bin/true %PROMPT1%", "ftp.remoteport 9", "ftp.open 127.0.0.1",
            "ftp.password %PROMPT1%", ""]))
        run = TtyRun([path], cwd=self.dir)
        try:
            run.expect(b"Password?")
            run.type(answer.encode() + b"\r")
            code = run.wait(timeout=30)
        finally:
            run.close()
        drawn = run.output()
        self.assertEqual(code, EXIT_ERROR)
        log = self.read_log("job.orx.log")
        self.assertIn("(I)[SYS]Executing /bin/true " + MASK + "\r\n", log)
        self.assertHidden(answer, log)
        self.assertIn(b" Executing /bin/true " + MASK.encode() + b"\x1b[K", drawn)


class ShortPasswords(SecretRun):
    """A one-letter and a five-letter password: masked where they stand as values, and no
    other line of the log disfigured."""

    def test_short_passwords_leave_other_lines_intact(self):
        for password in ("s", "Login"):
            with self.subTest(password=password):
                server = Pyftpdlib()
                server.password = password
                server.start()
                try:
                    path = self.script("\n".join([
                        "sys.setting loglevel=6",
                        "sys.runsync32 /bin/sh -c \"sleep 0.3\" --token=%1%",
                        "ftp.setting passive", "ftp.remoteport %d" % server.port,
                        "ftp.open 127.0.0.1", "ftp.username " + server.user,
                        "ftp.password %1%", "ftp.close", ""]))
                    # No room for a longer mask: the value's own bytes become "x".
                    hidden = b"\0-1:" + b"x" * len(password) + b"\0"
                    code, stderr, cmdline, log = self.run_watching([path, "-1:" + password],
                                                                   hidden=hidden)
                finally:
                    server.stop()
                self.assertEqual(code, EXIT_OK, log)
                self.assertIn(hidden, cmdline)
                masked = [l for l in log.split("\r\n") if MASK in l]
                self.assertEqual(masked, [
                    "(D)Setting first mp_List node: sys.runsync32 " + SLEEP + MASK,
                    "(C)[SYS]runsync32 " + SLEEP + MASK,
                    "(I)[SYS]Executing " + SLEEP + MASK,
                    "(D)Setting first mp_List node: ftp.password " + MASK,
                    "(C)[FTP]password " + MASK,
                    "(S)[FTP]PASS " + MASK])
                self.assertIn("(R)[FTP]230 Login successful.\r\n", log)
                self.assertIn("(R)[FTP]331 Username ok, send password.\r\n", log)


class EchoedPasswords(SecretRun):
    """A scripted server: the faults a real one does not produce."""

    def login_script(self, server, password):
        return self.script("\n".join([
            "sys.setting loglevel=6", "ftp.remoteport %d" % server.port,
            "ftp.open 127.0.0.1", "ftp.username tester", "ftp.password " + password,
            "ftp.close", ""]))

    def test_a_reply_cut_inside_the_password_is_masked_as_one_line(self):
        server = FakeFtpServer()
        server.handlers["PASS"] = lambda s, a: s.send_pieces(
            b"230-your password was hun", b"ter2x\r\n230 Lo", b"gged in\r\n")
        path = self.login_script(server, "hunter2")
        with server:
            result = self.run_orvex([path], timeout=30)
        log = result.log.decode("latin-1")
        self.assertEqual(result.returncode, EXIT_OK, log)
        self.assertEqual(server.errors, [])
        self.assertIn("(R)[FTP]230-your password was xxxxxxxxx\r\n(R)[FTP]230 Logged in\r\n", log)
        self.assertHidden("hun", log)
        for line in log.split("\r\n"):
            self.assertNotIn("(R)", line[1:])

    def test_replies_of_4_mb_full_of_a_one_letter_secret_finish(self):
        # Four replies just under the bound of one reply, each a single line of the letter.
        def reply(code, last):
            return b"%d-" % code + b"p" * 1000000 + b"\r\n%d %s\r\n" % (code, last)

        def quit(session, argument):
            session.send(reply(221, b"Bye"))
            return "quit"

        server = FakeFtpServer(greeting=reply(220, b"Ready"))
        server.handlers["USER"] = lambda s, a: s.send(reply(331, b"Password"))
        server.handlers["PASS"] = lambda s, a: s.send(reply(230, b"Logged in"))
        server.handlers["QUIT"] = quit
        path = self.login_script(server, "p")
        with server:
            result = self.run_orvex([path], timeout=120)
        log = result.log.decode("latin-1")
        self.assertEqual(result.returncode, EXIT_OK, log[-2000:])
        self.assertEqual(server.errors, [])
        # The letter is no value in a reply: each is logged as it came.
        for code in (220, 331, 230, 221):
            self.assertIn("(R)[FTP]%d-%s\r\n" % (code, "p" * 1000000), log)


class CommandLineValues(SecretRun):
    def test_environment_values_and_the_command_line_winning(self):
        path = self.script('sys.runsync32 /bin/sh -c "echo %1%,%2%,%5% > out.txt"\n')
        env = {"ORVEX_1": "env-one", "ORVEX_2": "env-two", "ORVEX_5": "env-five"}
        result = self.run_orvex([path, "-2:cli-two"], env=env)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        with open(self.path("out.txt"), "rb") as f:
            self.assertEqual(f.read(), b"env-one,cli-two,env-five\n")

    def test_an_environment_value_is_masked_wherever_it_stands(self):
        token = "tok-4711-secret"
        ftp = Pyftpdlib().start()
        self.addCleanup(ftp.stop)
        web = PythonHttp()
        web.start()
        self.addCleanup(web.stop)
        web.put_file("export", "rows\n")
        os.makedirs(self.path("in"))
        path = self.script("\n".join([
            "sys.setting loglevel=6",
            'sys.runsync32 /bin/sh -c "echo %1% > out.txt"',
            "http.remoteport %d" % web.port, "http.localpath " + self.path("in"),
            "http.get http://127.0.0.1/export?token=%1%",
            "ftp.setting passive", "ftp.remoteport %d" % ftp.port, "ftp.open 127.0.0.1",
            "ftp.username " + ftp.user, "ftp.password " + ftp.password,
            "ftp.quote MKD %1%", "ftp.close",
            "http.get ftp://127.0.0.1/export?token=%1%", ""]))
        env = {"ORVEX_1": token}
        code, stderr, _, log = self.run_watching([path], b"", env=env)
        self.assertEqual(code, EXIT_ERROR, log[-3000:])
        with open(self.path("out.txt")) as f:
            self.assertEqual(f.read(), token + "\n")  # the program still got the value
        self.assertIn("export?token=" + MASK, log)
        self.assertIn("MKD " + MASK, log)
        self.assertIn("(only http and https are fetched): ftp://127.0.0.1/export?token=" + MASK, stderr)
        self.assertHidden(token, log, stderr)
        run = TtyRun([path], cwd=self.dir, env=env)
        try:
            self.assertEqual(run.wait(timeout=60), EXIT_ERROR)
        finally:
            run.close()
        self.assertIn(MASK.encode(), run.output())
        self.assertHidden(token, run.output())
        # Given on the command line and used by no password line, it stays visible.
        code, stderr, _, log = self.run_watching([path, "-1:" + token], b"")
        self.assertIn("export?token=" + token, log)

    def test_a_value_with_a_line_break_is_refused_at_start(self):
        path = self.script("sys.goto L%1%%2%\n:La\nsys.logtime reached\n")
        cases = [
            (["-1:a\rb"], {}, "The command-line value -1: holds CR, LF or NUL and is refused"),
            (["-2:x"], {"ORVEX_1": "a\nb"},
             "The value of ORVEX_1 holds CR, LF or NUL and is refused"),
        ]
        for args, env, text in cases:
            with self.subTest(text=text):
                result = self.run_orvex([path] + args, env=env)
                self.assertEqual(result.returncode, EXIT_ERROR)
                self.assertEqual(result.stderr.decode(), "Error: %s\n" % text)
                self.assertIsNone(result.log)


class LogFailures(SecretRun):
    def test_a_log_that_cannot_be_written_is_said_once(self):
        disk = self.mount_tmpfs("disk", "64k")
        subprocess.run(["dd", "if=/dev/zero", "of=" + os.path.join(disk, "fill"), "bs=4k"],
                       capture_output=True, timeout=30)
        log = os.path.join(disk, "job.log")
        path = self.script("sys.logtime one\nsys.logtime two\n"
                           "sys.runsync32 /bin/sh -c \"echo ran > ran.txt\"\n")
        result = self.run_orvex([path, "-L:" + log], log=log)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         "Warning: the log %s could not be written: The disk is full (No space "
                         "left on device); "
                         "the run goes on without it\n" % log)
        self.assertTrue(os.path.exists(self.path("ran.txt")))


class TerminalControls(SecretRun):
    def test_c1_controls_of_a_host_name_never_reach_the_terminal(self):
        path = self.script("ftp.remoteport 9\nftp.open bad\xc2\x9b31m\x9b2Jr\xc3\xa9sum\xc3\xa9\n")
        run = TtyRun([path], cwd=self.dir)
        try:
            code = run.wait(timeout=30)
        finally:
            run.close()  # waits until the reader has taken everything drawn
        drawn = run.output()
        self.assertEqual(code, EXIT_ERROR)
        self.assertNotIn(b"\x9b", drawn.replace(b"\xc2\x9b", b""))
        self.assertNotIn(b"\xc2\x9b", drawn)
        self.assertIn(b"bad?31m?2Jr\xc3\xa9sum\xc3\xa9", drawn)


if __name__ == "__main__":
    unittest.main()
