"""A test case that runs build/orvex against the scripted FTP server of fakeftp.py: the login
lines, the run with its watchdog, and the checks every such run makes (no scenario fault, the
exit code, no password in the log)."""

import os

from harness import EXIT_OK, OrvexCase

PASSWORD = "fake-secret-9"


class FakeFtpCase(OrvexCase):
    def login_lines(self, server, mode="port", login=True):
        lines = ["sys.setting loglevel=6", "ftp.setting " + mode,
                 "ftp.remoteport %d" % server.port, "ftp.open 127.0.0.1"]
        if login:
            lines += ["ftp.username tester", "ftp.password " + PASSWORD]
        return "\n".join(lines) + "\n"

    def run_against(self, server, body, mode="port", expect=EXIT_OK, login=True, timeout=30):
        text = self.login_lines(server, mode, login) + body.strip("\n") + "\n"
        with server:
            result = self.run_orvex([self.script(text)], timeout=timeout)
        log = "\n".join(result.log_lines())
        self.assertEqual(server.errors, [], log[-3000:])
        self.assertEqual(result.returncode, expect, log[-3000:])
        self.assertNotIn(PASSWORD, log)
        self.last_log = log
        return log

    def folder(self, label):
        """A fresh local folder for one case's downloads."""
        path = self.path(label)
        os.makedirs(path)
        return path
