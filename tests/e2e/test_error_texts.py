"""Errors that name what failed, as the log's (E) line and the standard-error line of the run
show them: a closed port for ftp, http and smtp and a proxy that is down (HOST:PORT and the
system's reason, the old text first), a full disk (a 2 MB tmpfs the test mounts) for ftp.get
against pyftpdlib and http.get against Python's HTTP server (the file's full path and the
reason), and a second run of a script whose log the first still holds (with its process id)."""

import os
import socket
import subprocess
import time
import unittest

from ftpservers import Pyftpdlib
from harness import EXIT_ERROR, ORVEX, OrvexCase, wait_until
from httpservers import PythonHttp

REFUSED = "Network error OnAsync 10061, The attempt to connect was forcefully rejected"


def closed_port():
    """A port bound and never listened on: a connect to it is refused at once."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    return sock, sock.getsockname()[1]


class ErrorTexts(OrvexCase):
    def error_lines(self, result):
        errors = [l for l in result.log_lines() if l.startswith("(E)") and "Error Message" in l]
        self.assertEqual(len(errors), 1, result.log_lines())
        return errors[0], result.stderr.decode()

    def test_a_refused_connection_names_host_port_and_reason_for_each_group(self):
        holder, port = closed_port()
        self.addCleanup(holder.close)
        cases = [
            ("ftp", "ftp.remoteport %d\nftp.open 127.0.0.1\n" % port, "127.0.0.1:%d" % port),
            ("http", "http.remoteport %d\nhttp.localpath %s\nhttp.get http://127.0.0.1/x\n"
             % (port, self.dir), "127.0.0.1:%d" % port),
            ("proxy", "http.proxy 127.0.0.1\nhttp.proxyport %d\nhttp.localpath %s\n"
             "http.get http://files.example.org/x\n" % (port, self.dir),
             "the proxy 127.0.0.1:%d" % port),
            ("smtp", "smtp.server 127.0.0.1\nsmtp.setting port=%d\nsmtp.from a@b.test\n"
             "smtp.to c@d.test\nsmtp.subject s\nsmtp.send\n" % port, "127.0.0.1:%d" % port),
        ]
        for name, script, peer in cases:
            with self.subTest(group=name):
                result = self.run_script(script)
                self.assertEqual(result.returncode, EXIT_ERROR)
                line, stderr = self.error_lines(result)
                for text in (line, stderr):
                    self.assertIn(REFUSED, text)
                    self.assertIn("; %s: Connection refused" % peer, text)
                # Standard error carries the same facts as the (E) line.
                self.assertEqual(stderr, "Error: %s\n" % line.split("Error Message: ", 1)[1])

    def test_a_second_run_is_told_another_run_holds_the_log_and_its_pid(self):
        path = self.script("wait.delayseconds 20\n")
        first = subprocess.Popen([ORVEX, path], cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: os.path.exists(path + ".log") and
                                       b"-Starting" in open(path + ".log", "rb").read(), 15))
            second = self.run_orvex([path], log=self.path("none"))
            self.assertEqual(second.returncode, EXIT_ERROR)
            self.assertEqual(second.stderr.decode(),
                             "Error: Unable to create log file %s.log, reason: SHARE.EXE was not "
                             "loaded, or a shared region was locked; another run of this script "
                             "holds the log (process %d)\n" % (path, first.pid))
        finally:
            first.kill()
            first.wait(timeout=10)


class FullDisk(OrvexCase):
    def setUp(self):
        super().setUp()
        self.disk = self.mount_tmpfs("disk", "2m")
        self.data = os.urandom(3 * 1024 * 1024)

    def check(self, result, target):
        self.assertEqual(result.returncode, EXIT_ERROR)
        stderr = result.stderr.decode()
        for text in (stderr, "\n".join(result.log_lines())):
            self.assertIn(target, text)
            self.assertIn("No space left on device", text)
        self.assertEqual(os.listdir(self.disk), [])  # the part written is gone

    def test_ftp_get_names_the_full_path_and_the_reason(self):
        ftp = Pyftpdlib().start()
        self.addCleanup(ftp.stop)
        ftp.put_file("big.bin", self.data)
        result = self.run_script("\n".join([
            "ftp.setting passive", "ftp.remoteport %d" % ftp.port, "ftp.open 127.0.0.1",
            "ftp.username " + ftp.user, "ftp.password " + ftp.password, "ftp.binary",
            "ftp.localpath " + self.disk, "ftp.get big.bin", ""]))
        self.check(result, "Unable to write")
        self.check(result, os.path.join(self.disk, "big.bin"))

    def test_http_get_names_the_full_path_and_the_reason(self):
        web = PythonHttp()
        web.start()
        self.addCleanup(web.stop)
        web.put_file("big.bin", self.data)
        result = self.run_script("http.remoteport %d\nhttp.localpath %s\n"
                                 "http.get http://127.0.0.1/big.bin\n" % (web.port, self.disk))
        self.check(result, "Unable to write")
        self.check(result, os.path.join(self.disk, "big.bin"))


if __name__ == "__main__":
    unittest.main()
