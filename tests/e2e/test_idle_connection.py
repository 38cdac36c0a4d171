"""A connection its server ends while another group's command runs: the notice reaches the group
that owns the connection, the running command goes on unharmed, the owner logs one line under
its own tag and its next command fails at once saying why; ftp.open opens a new connection.
vsftpd with idle_session_timeout=2 sends "421 Timeout." and closes; a scripted peer resets."""

import os
import socket
import struct
import unittest

import ftpservers
import httpservers
from fakecase import FakeFtpCase
from fakeftp import FakeFtpServer
from harness import EXIT_ERROR, EXIT_OK, OrvexCase
from peerwait import wait_read

CLOSED_NOTE = "(I)[FTP]Control connection closed by the server: 421 Timeout."
CLOSED_TEXT = "The server closed the control connection: 421 Timeout."


class IdleTimeoutTest(OrvexCase):
    def setUp(self):
        super().setUp()
        self.ftp = ftpservers.Vsftpd(extra=["idle_session_timeout=2"]).start()
        self.addCleanup(self.ftp.stop)

    def login(self):
        return "\n".join([
            "sys.setting loglevel=6", "ftp.remoteport %d" % self.ftp.port, "ftp.open 127.0.0.1",
            "ftp.username %s" % self.ftp.user, "ftp.password %s" % self.ftp.password, ""])

    def run_job(self, body, expect):
        result = self.run_orvex([self.script(self.login() + body)], timeout=60)
        log = result.log_lines()
        self.assertEqual(result.returncode, expect, "\n".join(log[-40:]))
        return log

    def test_an_http_get_runs_on_while_the_idle_ftp_connection_is_closed(self):
        # About five seconds at nginx's 1k/s: the 421 comes two seconds into it.
        with httpservers.Nginx() as web:
            page = os.urandom(5000)
            web.put_file("slow/page.bin", page)
            log = self.run_job("http.localpath %s\nhttp.get %s\n"
                               "ftp.open 127.0.0.1\nftp.username %s\nftp.password %s\n"
                               "ftp.quote NOOP\nftp.close\n" % (
                                   self.dir, web.url("slow/page.bin"), self.ftp.user,
                                   self.ftp.password), EXIT_OK)
        with open(self.path("page.bin"), "rb") as f:
            self.assertEqual(f.read(), page)
        self.assertNotIn("Unknown Socket", "\n".join(log))
        self.assertEqual(log.count(CLOSED_NOTE), 1)
        # Noted while the get ran, before its end was logged.
        get_end = [i for i, line in enumerate(log) if line.startswith("(I)[HTTP]")]
        self.assertLess(log.index(CLOSED_NOTE), get_end[-1], "\n".join(log))

    def test_the_next_ftp_command_after_a_wait_says_the_server_closed(self):
        log = self.run_job("wait.delayseconds 4\nftp.dir\n", EXIT_ERROR)
        text = "\n".join(log)
        self.assertNotIn("(E)[WAIT]", text)
        self.assertIn("(E)[FTP]Error Message: " + CLOSED_TEXT, log)
        self.assertNotIn("Unable to send request to server", text)
        # Noted at once, while the wait still ran: before the dir line was read.
        dir_line = [i for i, line in enumerate(log) if line.startswith("(C)[FTP]dir")]
        self.assertTrue(dir_line, text)
        self.assertLess(log.index(CLOSED_NOTE), dir_line[0], text)


class PeerResetTest(FakeFtpCase):
    def test_a_reset_while_another_group_runs_fails_only_the_next_ftp_command(self):
        server = FakeFtpServer()

        def pass_then_reset(session, argument):
            session.send(b"230 Logged in\r\n", until_read=True)
            session.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            session.conn.close()
            return "close"

        server.handlers["PASS"] = pass_then_reset
        log = self.run_against(server, "wait.delayseconds 2\nftp.cd /x\n", expect=EXIT_ERROR)
        self.assertNotIn("(E)[WAIT]", log)
        self.assertNotIn("OnAsync 10054", log)
        self.assertIn("(I)[FTP]Control connection reset by the server", log)
        self.assertIn("(E)[FTP]Error Message: The server reset the control connection", log)


if __name__ == "__main__":
    unittest.main()
