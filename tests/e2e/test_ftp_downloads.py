"""Downloads that replace a file: a failed, cut or cancelled one leaves the old file byte for
byte and nothing else; one that got fewer or more bytes than its 150 reply announced fails; and
a move deletes the server's copy only after the local one is on the disk."""

import os
import signal
import socket
import subprocess
import time

from fakecase import FakeFtpCase
from fakeftp import FakeFtpServer
from ftpservers import Vsftpd
from harness import EXIT_CANCEL, EXIT_ERROR, EXIT_OK, ORVEX
from peerwait import close_after_peer

OLD = b"old line one\r\nold line two\n\x00binary tail"


def announcing(announced, delivered, hold=False):
    """A RETR handler that announces one size, sends another and ends with 226; with `hold`
    it stops after the bytes and waits for the client to go away."""

    def retr(session, name):
        session.send(b"150 Opening BINARY mode data connection for %s (%d bytes)\r\n"
                     % (name.encode(), announced))
        conn = session.open_data()
        conn.sendall(b"n" * delivered)
        if hold:
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass
            conn.close()
            return "close"
        conn.close()
        session.send(b"226 Transfer complete\r\n")
    return retr


def cut_with_426(session, name):
    session.send(b"150 Opening (900000 bytes)\r\n")
    conn = session.open_data()
    conn.sendall(b"n" * 300000)
    close_after_peer(conn)
    session.send(b"426 Connection closed; transfer aborted\r\n")


class ReplacedDownloadTest(FakeFtpCase):
    def keep_file(self, label):
        folder = self.folder(label)
        with open(os.path.join(folder, "keep.txt"), "wb") as f:
            f.write(OLD)
        return folder

    def assert_only_old_file(self, folder):
        self.assertEqual(os.listdir(folder), ["keep.txt"])
        with open(os.path.join(folder, "keep.txt"), "rb") as f:
            self.assertEqual(f.read(), OLD)

    def test_failed_redownload_leaves_the_old_file(self):
        cases = [("426", cut_with_426, None),
                 ("short 226", announcing(1000, 500),
                  "Error Message: Received 500 of 1000 bytes of keep.txt")]
        for label, handler, text in cases:
            for mode in ("port", "passive"):
                with self.subTest(case=label, mode=mode):
                    server = FakeFtpServer()
                    server.handlers["RETR"] = handler
                    folder = self.keep_file(label.replace(" ", "-") + "-" + mode)
                    log = self.run_against(server, "ftp.binary\nftp.localpath %s\nftp.get keep.txt"
                                           % folder, mode=mode, expect=EXIT_ERROR)
                    self.assert_only_old_file(folder)
                    self.assertIn("Incomplete download deleted, %s/keep.txt left as it was"
                                  % folder, log)
                    self.assertNotIn(".part", log)
                    if text:
                        self.assertIn(text, log)

    def test_cancelled_redownload_leaves_the_old_file(self):
        server = FakeFtpServer()
        server.handlers["RETR"] = announcing(1000000, 300000, hold=True)
        folder = self.keep_file("in")
        script = self.script(self.login_lines(server) + "ftp.binary\nftp.localpath %s\n"
                             "ftp.get keep.txt\n" % folder)
        with server:
            proc = subprocess.Popen([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:  # until the part received is on the disk
                    parts = [n for n in os.listdir(folder) if n != "keep.txt"]
                    if parts and os.path.getsize(os.path.join(folder, parts[0])) >= 300000:
                        break
                    time.sleep(0.02)
                else:
                    self.fail("the download never started")
                self.assertEqual(os.stat(os.path.join(folder, parts[0])).st_mode & 0o777, 0o600)
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=10), EXIT_CANCEL)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assert_only_old_file(folder)
        with open(script + ".log", "rb") as f:
            self.assertIn(b"Incomplete download deleted, %s/keep.txt left as it was"
                          % folder.encode(), f.read())

    def test_bytes_delivered_must_match_the_announced_size(self):
        # Under ascii a server may turn LF into CR LF, so only fewer bytes betray a cut there.
        cases = [  # type, announced, delivered, succeeds
            ("binary", 1000, 1000, True), ("binary", 1000, 500, False),
            ("binary", 1000, 1200, False), ("binary", 0, 10, False),
            ("ascii", 1000, 1200, True), ("ascii", 1000, 500, False),
        ]
        for kind, announced, delivered, succeeds in cases:
            with self.subTest(kind=kind, announced=announced, delivered=delivered):
                server = FakeFtpServer()
                server.handlers["RETR"] = announcing(announced, delivered)
                folder = self.folder("%s-%d-%d" % (kind, announced, delivered))
                log = self.run_against(server, "ftp.%s\nftp.localpath %s\nftp.get x.bin"
                                       % (kind, folder), expect=EXIT_OK if succeeds else EXIT_ERROR)
                if succeeds:
                    with open(os.path.join(folder, "x.bin"), "rb") as f:
                        self.assertEqual(f.read(), b"n" * delivered)
                else:
                    self.assertEqual(os.listdir(folder), [])
                    self.assertIn("Error Message: Received %d of %d bytes of x.bin"
                                  % (delivered, announced), log)


    def test_bytes_delivered_must_match_a_size_the_script_asked_for(self):
        # This server's 125 names no size; the answer to a quoted SIZE of the same file does.
        def retr(session, name):
            session.send(b"125 Transfer starting\r\n")
            conn = session.open_data()
            conn.sendall(b"n" * 500)
            conn.close()
            session.send(b"226 Transfer complete\r\n")

        cases = [  # the lines before the get, succeeds
            ("ftp.quote SIZE x.bin", False), ("ftp.quote size x.bin", False),
            ("ftp.quote SIZE x.bin\nftp.localpath %s/x.bin", False),
            ("ftp.quote SIZE other.bin", True), ("ftp.quote SIZE x.bin\nftp.cd /", True),
        ]
        for before, succeeds in cases:
            with self.subTest(before=before):
                server = FakeFtpServer()
                server.handlers["RETR"] = retr
                server.handlers["SIZE"] = lambda s, a: s.send(b"213 1000\r\n")
                folder = self.folder("size-%d" % cases.index((before, succeeds)))
                log = self.run_against(server, "ftp.binary\nftp.localpath %s\n%s\nftp.get x.bin"
                                       % (folder, before.replace("%s", folder)),
                                       expect=EXIT_OK if succeeds else EXIT_ERROR)
                if succeeds:
                    self.assertEqual(os.listdir(folder), ["x.bin"])
                else:
                    self.assertEqual(os.listdir(folder), [])
                    self.assertIn("Error Message: Received 500 of 1000 bytes of x.bin", log)


class DurableMoveTest(FakeFtpCase):
    def test_mgetd_deletes_each_file_only_after_it_and_its_folder_are_synced(self):
        ftp = Vsftpd().start()
        self.addCleanup(ftp.stop)
        names = ["a.bin", "b.bin", "c.bin"]
        for name in names:
            ftp.put_file("out/" + name, name.encode() * 40000)
        folder = self.folder("in")
        trace = self.path("trace.txt")
        script = self.script("\n".join([
            "ftp.setting passive", "ftp.remoteport %d" % ftp.port, "ftp.open 127.0.0.1",
            "ftp.username %s" % ftp.user, "ftp.password %s" % ftp.password, "ftp.binary",
            "ftp.localpath %s" % folder, "ftp.get out/a.bin", "ftp.mgetd out/*", "ftp.close",
            ""]))
        env = dict(os.environ)
        # The leak checker of a sanitizer build cannot run under ptrace.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        done = subprocess.run(["strace", "-f", "-qq", "-e",
                               "trace=fsync,fdatasync,sendto,rename,linkat", "-s", "64", "-o", trace, ORVEX, script], cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
        with open(script + ".log", "rb") as f:
            log = f.read().decode("latin-1")
        self.assertEqual(done.returncode, EXIT_OK, log[-3000:])
        self.assertEqual(sorted(os.listdir(folder)), names)
        self.assertEqual(os.listdir(ftp.path("out")), [])
        with open(trace) as f:
            calls = [line.split(None, 1)[1] for line in f if "resumed" not in line]
        # Each DELE is preceded by the file's fsync, its link into place (a new file) and its
        # folder's fsync.
        events = []
        for call in calls:
            if call.startswith("fsync("):
                events.append("fsync")
            elif call.startswith(("rename(", "linkat(")):
                events.append("placed")
            elif call.startswith("sendto(") and '"DELE ' in call:
                events.append("DELE")
            elif call.startswith("sendto(") and '"RETR ' in call:
                events.append("RETR")
        # The plain get first: no fsync at all.
        self.assertEqual(events, ["RETR", "placed"] + ["RETR", "fsync", "placed", "fsync",
                                                        "DELE"] * 3, calls)


if __name__ == "__main__":
    import unittest
    unittest.main()
