"""Real servers that die (SIGKILL) or stop answering (SIGSTOP) in the middle of a transfer: an
FTP download and upload from a throttled pyftpdlib, an HTTP download from nginx at a limited
rate, and a mail whose DATA the SMTP sink stops taking. Each run ends with exit 700 and an error
line, or with the error label taking over; a file it was to replace keeps its old bytes, no part
file is left, and a move deletes no source it did not deliver."""

import os
import signal
import socket
import struct
import subprocess
import threading
import unittest

from fakehttp import FakeHttpServer
from ftpsservers import VsftpdTls
from ftpservers import ThrottledPyftpdlib
from harness import EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase, unnamed_bytes, wait_until
from httpservers import Nginx
from peerwait import _proc_address
from smtpsink import Sink
from tlscerts import certificates, clean_environment
from tlsservers import NginxTls

OLD = b"the old file, kept whole"
TIMEOUT = 3  # nettimeout of the stopped cases


def family(pid):
    """The process and every descendant of it (nginx's master and its worker)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def bytes_in(folder, pid=None):
    """What the files in `folder` hold so far (a transfer's part file among them, and the
    unnamed file process `pid` writes a new file in)."""
    total = unnamed_bytes(pid, folder) if pid else 0
    for name in os.listdir(folder):
        try:
            total += os.path.getsize(os.path.join(folder, name))
        except OSError:
            pass  # renamed or deleted meanwhile
    return total


class MidTransfer(OrvexCase):
    def start_run(self, text, env=None):
        # A script of its own each time: what the run waits for is read from its log.
        self.runs = getattr(self, "runs", 0) + 1
        script = self.script(text, name="job-%d.orx" % self.runs)
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(self.reap, proc)
        self.log_path = script + ".log"
        return proc

    def reap(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate(timeout=10)

    def logged(self, text):
        try:
            with open(self.log_path, "rb") as f:
                return text in f.read()
        except OSError:
            return False

    def wait(self, ready, what, proc):
        if not wait_until(ready, 20, alive=lambda: proc.poll() is None):
            with open(self.log_path, "rb") as f:
                log = f.read().decode("latin-1")
            self.fail("%s never happened (exit %r)\n%s" % (what, proc.poll(), log[-2000:]))

    def finish(self, proc, expect=EXIT_ERROR):
        """Waits for the run's end; returns its log. It fails with an error line."""
        _, stderr = proc.communicate(timeout=60)
        with open(self.log_path, "rb") as f:
            log = f.read().decode("latin-1")
        self.assertEqual(proc.returncode, expect, log[-3000:])
        if expect == EXIT_ERROR:
            self.assertRegex(log, r"\(E\)\[\w+\]Error Message: \S")
            self.assertTrue(stderr.startswith(b"Error: "), stderr)
        return log

    def old_file(self, folder_name, name="big.bin"):
        """A new folder holding `name` with the old bytes: a file the transfer is to replace."""
        folder = self.path(folder_name)
        os.makedirs(folder)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(OLD)
        return folder

    def stopped_family(self, server):
        """A server's processes, woken (SIGCONT) in the cleanup whatever the test did to them."""
        pids = family(server.proc.pid)
        self.addCleanup(signal_all, pids, signal.SIGCONT)
        return pids

    def assert_old_file_only(self, folder, name):
        self.assertEqual(os.listdir(folder), [name])
        with open(os.path.join(folder, name), "rb") as f:
            self.assertEqual(f.read(), OLD)


class Ftp(MidTransfer):
    def setUp(self):
        super().setUp()
        self.start_ftp()
        self.data = os.urandom(1 << 20)  # 16 s at the server's rate

    def start_ftp(self):
        self.ftp = ThrottledPyftpdlib().start()
        self.addCleanup(self.ftp.stop)
        self.addCleanup(signal_all, [self.ftp.server.proc.pid], signal.SIGCONT)

    def login(self):
        return ("sys.setting loglevel=6\nsys.setting nettimeout=%d\nftp.setting passive\n"
                "ftp.remoteport %d\nftp.open 127.0.0.1\nftp.username %s\nftp.password %s\n"
                "ftp.binary\n" % (TIMEOUT, self.ftp.port, self.ftp.user, self.ftp.password))

    def test_a_download_cut_by_a_dying_or_silent_server_keeps_the_old_file(self):
        self.ftp.put_file("big.bin", self.data)
        for sig in (signal.SIGKILL, signal.SIGSTOP):
            with self.subTest(signal=sig.name):
                if sig == signal.SIGSTOP:  # a fresh server: the last one is dead
                    self.start_ftp()
                    self.ftp.put_file("big.bin", self.data)
                folder = self.old_file("in-" + sig.name)
                proc = self.start_run(self.login() + "ftp.localpath %s\nftp.mgetd big.bin\n"
                                      "ftp.close\n" % folder)
                self.wait(lambda: bytes_in(folder) > len(OLD), "the download", proc)
                os.kill(self.ftp.server.proc.pid, sig)
                log = self.finish(proc)
                self.assert_old_file_only(folder, "big.bin")
                if sig == signal.SIGSTOP:
                    self.assertIn("No answer from 127.0.0.1:%d within %d seconds"
                                  % (self.ftp.port, TIMEOUT), log)

    def test_an_upload_cut_by_a_dying_or_silent_server_keeps_the_local_file(self):
        for sig in (signal.SIGKILL, signal.SIGSTOP):
            with self.subTest(signal=sig.name):
                if sig == signal.SIGSTOP:
                    self.start_ftp()
                source = self.write("out-%s/up.bin" % sig.name, self.data)
                # A move: the local file may go only once the server has it whole.
                proc = self.start_run(self.login() + "ftp.mputd %s\nftp.close\n" % source)
                self.wait(lambda: bytes_in(self.ftp.home) > 0, "the upload", proc)
                os.kill(self.ftp.server.proc.pid, sig)
                log = self.finish(proc)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), self.data, "the local file was lost")
                if sig == signal.SIGSTOP:
                    self.assertIn("No answer from 127.0.0.1:%d within %d seconds"
                                  % (self.ftp.port, TIMEOUT), log)

    def test_the_error_label_takes_over_a_cut_download_and_the_run_goes_on(self):
        self.ftp.put_file("big.bin", self.data)
        folder = self.path("in")
        os.makedirs(folder)
        proc = self.start_run("sys.onerrorgoto after\n" + self.login() +
                              "ftp.localpath %s\nftp.get big.bin\nsys.goto end\n:after\n"
                              "sys.runsync32 /bin/sh -c \"echo on > after.txt\"\n:end\n"
                              % folder)
        self.wait(lambda: bytes_in(folder, proc.pid) > 0, "the download", proc)
        os.kill(self.ftp.server.proc.pid, signal.SIGKILL)
        self.finish(proc, expect=EXIT_OK)
        self.assertEqual(os.listdir(folder), [])
        self.assertTrue(os.path.exists(self.path("after.txt")))

    def test_a_run_killed_mid_download_of_a_new_file_leaves_nothing_behind(self):
        self.ftp.put_file("big.bin", self.data)
        folder = self.path("in")
        os.makedirs(folder)
        proc = self.start_run(self.login() + "ftp.localpath %s\nftp.get big.bin\n" % folder)
        self.wait(lambda: bytes_in(folder, proc.pid) > 0, "the download", proc)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
        self.assertEqual(os.listdir(folder), [])


class Http(MidTransfer):
    def test_a_redirected_download_cut_by_the_dying_server_it_led_to(self):
        with Nginx() as web:
            web.put_file("paced/big.bin", os.urandom(2 << 20))
            nginx = family(web.server.proc.pid)
            target = web.url("paced/big.bin").encode()

            def redirect(session, request):
                session.send(b"HTTP/1.1 302 Found\r\nLocation: " + target +
                             b"\r\nContent-Length: 0\r\n\r\n")

            folder = self.old_file("in")
            with FakeHttpServer(redirect) as first:
                proc = self.start_run("sys.setting loglevel=6\nhttp.localpath %s\n"
                                      "http.get http://127.0.0.1:%d/big.bin\n"
                                      % (folder, first.port))
                self.wait(lambda: bytes_in(folder) > len(OLD), "the download", proc)
                signal_all(nginx, signal.SIGKILL)
                log = self.finish(proc)
        self.assertIn("302", log)
        self.assert_old_file_only(folder, "big.bin")

    def test_a_download_cut_by_a_dying_or_silent_server_keeps_the_old_file(self):
        data = os.urandom(2 << 20)  # 16 s at the server's rate
        for sig in (signal.SIGKILL, signal.SIGSTOP):
            with self.subTest(signal=sig.name), Nginx() as web:
                web.put_file("paced/big.bin", data)
                nginx = self.stopped_family(web.server)
                folder = self.old_file("in-" + sig.name)
                proc = self.start_run("sys.setting nettimeout=%d\nhttp.localpath %s\n"
                                      "http.get %s\n" % (TIMEOUT, folder,
                                                         web.url("paced/big.bin")))
                self.wait(lambda: bytes_in(folder) > len(OLD), "the download", proc)
                signal_all(nginx, sig)
                log = self.finish(proc)
                signal_all(nginx, signal.SIGCONT)  # so that it can be stopped
                self.assert_old_file_only(folder, "big.bin")
                if sig == signal.SIGSTOP:
                    self.assertIn("within %d seconds" % TIMEOUT, log)


class ChunkedAndIpv6(MidTransfer):
    def test_a_chunked_body_cut_by_a_dying_server_over_ipv4_and_ipv6(self):
        # nginx compresses text, so the body comes in chunks of no announced total.
        text = "".join("line %d of a text that nginx compresses\n" % n for n in range(400000))
        for host in ("127.0.0.1", "::1"):
            with self.subTest(host=host), Nginx(host=host) as web:
                web.put_file("paced/big.txt", text)
                nginx = self.stopped_family(web.server)
                folder = self.old_file("in-" + host.replace(":", "-"), "big.txt")
                url = web.url("paced/big.txt", host="[::1]" if ":" in host else host)
                proc = self.start_run("sys.setting loglevel=6\nhttp.localpath %s\n"
                                      "http.get %s\n" % (folder, url))
                self.wait(lambda: bytes_in(folder) > len(OLD), "the download", proc)
                # Compressed, so without a length: HTTP/1.1 chunks it.
                self.assertTrue(self.logged(b"Decoding the compressed body"), "not compressed")
                signal_all(nginx, signal.SIGKILL)
                self.finish(proc)
                self.assert_old_file_only(folder, "big.txt")


class OverTls(MidTransfer):
    """A server killed mid-transfer sends no TLS close: what arrived is no whole file."""

    def test_an_https_download_cut_by_a_dying_or_silent_server_keeps_the_old_file(self):
        for sig in (signal.SIGKILL, signal.SIGSTOP):
            with self.subTest(signal=sig.name), NginxTls(certificates().server) as web:
                with open(os.path.join(web.root, "big.bin"), "wb") as f:
                    f.truncate(256 << 20)  # sparse: fast to serve, never wholly fetched here
                nginx = self.stopped_family(web.server)
                folder = self.old_file("in-" + sig.name)
                proc = self.start_run("sys.setting nettimeout=%d\nhttp.setting cafile=%s\n"
                                      "http.localpath %s\nhttp.get %s\n"
                                      % (TIMEOUT, certificates().ca, folder,
                                         web.url("big.bin")),
                                      env=clean_environment())
                self.wait(lambda: bytes_in(folder) > len(OLD), "the download", proc)
                signal_all(nginx, sig)
                self.finish(proc)
                signal_all(nginx, signal.SIGCONT)
                self.assert_old_file_only(folder, "big.bin")

    def test_an_ftps_download_and_upload_cut_by_a_dying_server(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("vsftpd logs in system users, which needs root")
        data = os.urandom(1 << 20)
        for direction in ("down", "up"):
            with self.subTest(direction=direction):
                ftp = VsftpdTls()
                ftp.extra_conf = ftp.extra_conf + ("local_max_rate=65536",)
                ftp.start()
                self.addCleanup(ftp.stop)
                ftp.put_file("big.bin", data)
                folder = self.old_file("in-" + direction)
                source = self.write("out-%s/up.bin" % direction, data)
                command = "ftp.get big.bin" if direction == "down" else "ftp.mputd " + source
                proc = self.start_run(
                    "sys.setting loglevel=6\nftp.setting passive\nftp.setting tls\n"
                    "ftp.setting cafile=%s\nftp.remoteport %d\nftp.open 127.0.0.1\n"
                    "ftp.username %s\nftp.password %s\nftp.binary\nftp.localpath %s\n%s\n"
                    % (certificates().ca, ftp.port, ftp.user, ftp.password, folder, command),
                    env=clean_environment())
                moved = (lambda: bytes_in(folder) > len(OLD)) if direction == "down" else (
                    lambda: os.path.exists(ftp.path("up.bin"))
                    and os.path.getsize(ftp.path("up.bin")) > 0)
                self.wait(moved, "the transfer", proc)
                signal_all(family(ftp.server.proc.pid), signal.SIGKILL)
                self.finish(proc)
                self.assert_old_file_only(folder, "big.bin")
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), data, "the local file was lost")


def receive_queue(port):
    """Bytes waiting unread on the server side of connections to `port`, summed."""
    local = _proc_address(("127.0.0.1", port))
    total = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "01":  # established
                total += int(fields[4].split(":")[1], 16)
    return total


class Smtp(MidTransfer):
    def test_a_mail_cut_by_a_dying_or_silent_server_fails_and_leaves_no_files(self):
        attachment = self.write("big.bin", os.urandom(16 << 20))
        for sig, tls in ((signal.SIGKILL, False), (signal.SIGSTOP, False), (signal.SIGKILL, True)):
            with self.subTest(signal=sig.name, tls=tls):
                name = "%s-%s" % (sig.name, tls)
                sink = Sink(self.path("sink-" + name), cert=certificates().server if tls else None,
                            starttls=tls)
                self.addCleanup(sink.stop)
                self.addCleanup(signal_all, [sink.proc.pid], signal.SIGCONT)
                tmp = self.path("tmp-" + name)
                os.makedirs(tmp)
                settings = ("smtp.setting starttls=yes\nsmtp.setting cafile=%s\n"
                            % certificates().ca) if tls else ""
                proc = self.start_run(
                    "sys.setting loglevel=6\nsys.setting nettimeout=%d\nsmtp.server 127.0.0.1\n"
                    "smtp.setting port=%d\n%ssmtp.domain test\nsmtp.from a@example.org\n"
                    "smtp.to b@example.org\nsmtp.subject cut\nsmtp.message body\n"
                    "smtp.attachfile %s\nsmtp.send\n" % (TIMEOUT, sink.port, settings,
                                                          attachment),
                    env=dict(clean_environment(), TMPDIR=tmp))
                # The sink stops taking bytes once DATA is under way: what the client sends
                # next waits in the sink's socket, and the 22 MB of the message never fit.
                self.wait(lambda: self.logged(b"354 "), "the DATA command", proc)
                os.kill(sink.proc.pid, signal.SIGSTOP)
                self.wait(lambda: receive_queue(sink.port) > 0, "the message data", proc)
                if sig == signal.SIGKILL:
                    os.kill(sink.proc.pid, signal.SIGKILL)
                log = self.finish(proc)
                self.assertNotIn("Mail Sent", log)
                self.assertEqual(os.listdir(tmp), [])
                if sig == signal.SIGSTOP:
                    self.assertIn("within %d seconds" % TIMEOUT, log)


def cutting_smtp_peer(listener, when, reset):
    """Serves one session of a scripted SMTP peer that ends the connection (an orderly close, or
    a reset) once the message data is under way (`when` "data") or instead of its reply to the
    message's end ("reply"). Returns the bytes of DATA it read."""
    conn, _ = listener.accept()
    conn.settimeout(10)
    taken = b""
    try:
        conn.sendall(b"220 peer.test\r\n")
        buffer = b""
        while True:
            while b"\n" not in buffer:
                chunk = conn.recv(65536)
                if not chunk:
                    return taken
                buffer += chunk
            line, buffer = buffer.split(b"\n", 1)
            word = line.rstrip(b"\r").split(b" ")[0].split(b":")[0].upper()
            if word == b"DATA":
                conn.sendall(b"354 go ahead\r\n")
                break
            conn.sendall(b"250 OK\r\n")
        taken = buffer
        while (when == "data" and len(taken) < 200000) or (
                when == "reply" and not taken.endswith(b"\r\n.\r\n")):
            chunk = conn.recv(65536)
            if not chunk:
                return taken
            taken += chunk
        if reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    finally:
        conn.close()
    return taken


class SmtpPeerCuts(MidTransfer):
    """Closes and resets no real server gives at a chosen point: a scripted peer."""

    def test_a_close_or_reset_while_sending_or_awaiting_the_reply_fails_the_mail(self):
        attachment = self.write("big.bin", os.urandom(2 << 20))
        for when in ("data", "reply"):
            for reset in (False, True):
                with self.subTest(when=when, reset=reset):
                    listener = socket.socket()
                    listener.bind(("127.0.0.1", 0))
                    listener.listen(1)
                    listener.settimeout(10)
                    self.addCleanup(listener.close)
                    taken = []
                    peer = threading.Thread(target=lambda: taken.append(
                        cutting_smtp_peer(listener, when, reset)), daemon=True)
                    peer.start()
                    tmp = self.path("tmp-%s-%s" % (when, reset))
                    os.makedirs(tmp)
                    proc = self.start_run(
                        "sys.setting loglevel=6\nsmtp.server 127.0.0.1\nsmtp.setting port=%d\n"
                        "smtp.domain test\nsmtp.from a@example.org\nsmtp.to b@example.org\n"
                        "smtp.subject cut\nsmtp.message body\nsmtp.attachfile %s\n"
                        "smtp.send\n" % (listener.getsockname()[1], attachment),
                        env=dict(os.environ, TMPDIR=tmp))
                    log = self.finish(proc)
                    peer.join(15)
                    self.assertTrue(taken and taken[0], "the peer got no message data\n" + log)
                    self.assertNotIn("Mail Sent", log)
                    self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
