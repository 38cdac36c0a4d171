"""sys.setting nettimeout against peers that stop answering: a connect that never completes, a
server that accepts and never greets, a real server stopped with SIGSTOP in the middle of a
download, and a server that trickles a byte every two seconds (which keeps moving, so it must
not time out)."""

import os
import signal
import socket
import subprocess
import time
import unittest

from fakecase import FakeFtpCase
from fakeftp import FakeFtpServer
from ftpservers import ThrottledPyftpdlib
from harness import EXIT_ERROR, EXIT_OK, ORVEX, unnamed_bytes, wait_until

def silent_until_closed(session):
    """Accepts the connection and says nothing until the client goes away."""
    try:
        while session.conn.recv(4096):
            pass
    except OSError:
        pass


class SilentPeerTest(FakeFtpCase):
    def test_connect_that_never_completes(self):
        # A listener whose backlog is full drops new SYNs, so a connect to it stays pending.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            try:
                filler.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(filler)
        try:
            result = self.run_script("sys.setting loglevel=6\nsys.setting nettimeout=3\n"
                                     "ftp.remoteport %d\n"
                                     "ftp.open 127.0.0.1\n" % port, timeout=30)
        finally:
            for sock in fillers + [listener]:
                sock.close()
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_ERROR, log)
        self.assertIn("Error Message: No answer from 127.0.0.1:%d within 3 seconds" % port, log)
        self.assertNotIn("Control socket connected", log)

    def test_server_that_never_greets(self):
        server = FakeFtpServer(greeting=silent_until_closed)
        script = self.script("sys.setting nettimeout=3\n" + self.login_lines(server)
                             + "ftp.close\n")
        with server:
            result = self.run_orvex([script], timeout=30)
        log = "\n".join(result.log_lines())
        self.assertEqual(server.errors, [])
        self.assertEqual(result.returncode, EXIT_ERROR, log)
        self.assertIn("(E)[FTP]Error Message: No answer from 127.0.0.1:%d within 3 seconds"
                      % server.port, log)



class ErrorLabelAfterTimeoutTest(FakeFtpCase):
    def test_error_label_retries_after_a_silent_server(self):
        silent = FakeFtpServer(greeting=silent_until_closed)
        good = FakeFtpServer()
        good.files["x.bin"] = b"fine" * 100
        folder = self.folder("in")
        script = self.script("""sys.setting nettimeout=3
sys.setting errorlabelrepeats=1
sys.onerrorgoto other
ftp.remoteport %d
ftp.open 127.0.0.1
ftp.username tester
:other
ftp.remoteport %d
ftp.open 127.0.0.1
ftp.username tester
ftp.password secret
ftp.localpath %s
ftp.get x.bin
ftp.close
""" % (silent.port, good.port, folder))
        with silent, good:
            result = self.run_orvex([script], timeout=30)
        log = "\n".join(result.log_lines())
        self.assertEqual(silent.errors + good.errors, [])
        self.assertEqual(result.returncode, EXIT_OK, log)
        self.assertIn("No answer from 127.0.0.1:%d within 3 seconds" % silent.port, log)
        with open(os.path.join(folder, "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"fine" * 100)



class TricklingServerTest(FakeFtpCase):
    def test_trickling_server_is_slow_but_never_silent(self):
        def retr(session, name):
            session.send(b"150 Opening (4 bytes)\r\n")
            conn = session.open_data()
            for byte in b"slow":
                time.sleep(2)
                conn.sendall(bytes([byte]))
            conn.close()
            session.send(b"226 Transfer complete\r\n")

        server = FakeFtpServer()
        server.handlers["RETR"] = retr
        folder = self.folder("in")
        self.run_against(server, "sys.setting nettimeout=3\nftp.binary\nftp.localpath %s\n"
                         "ftp.get x.bin\nftp.close" % folder, timeout=60)
        with open(os.path.join(folder, "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"slow")


class StoppedServerTest(unittest.TestCase):
    def setUp(self):
        self.ftp = ThrottledPyftpdlib().start()
        self.addCleanup(self.ftp.stop)
        self.addCleanup(self.resume)

    def resume(self):
        if self.ftp.server:
            os.kill(self.ftp.server.proc.pid, signal.SIGCONT)

    def test_server_stopped_mid_download(self):
        self.ftp.put_file("big.bin", os.urandom(2 * 1024 * 1024))
        folder = os.path.join(self.ftp.scratch, "in")
        os.mkdir(folder)
        script = os.path.join(self.ftp.scratch, "job.orx")
        with open(script, "w") as f:
            f.write("\r\n".join([
                "sys.setting loglevel=6", "sys.setting nettimeout=3", "ftp.setting passive",
                "ftp.remoteport %d" % self.ftp.port, "ftp.open 127.0.0.1",
                "ftp.username %s" % self.ftp.user, "ftp.password %s" % self.ftp.password,
                "ftp.binary", "ftp.localpath %s" % folder, "ftp.get big.bin", "ftp.close", ""]))
        proc = subprocess.Popen([ORVEX, script], cwd=self.ftp.scratch, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: unnamed_bytes(proc.pid, folder) > 0, 15):
                self.fail("the download never started")
            os.kill(self.ftp.server.proc.pid, signal.SIGSTOP)
            self.assertEqual(proc.wait(timeout=30), EXIT_ERROR)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(script + ".log", "rb") as f:
            log = f.read().decode("latin-1")
        self.assertIn("Error Message: No answer from 127.0.0.1:%d within 3 seconds"
                      % self.ftp.port, log)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
