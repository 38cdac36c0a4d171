"""The http group against a scripted server, for the faults real servers do not produce."""

import os
import signal
import subprocess
import time
import unittest

from fakehttp import FakeHttpServer
from harness import EXIT_CANCEL, EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase

BODY = bytes(range(256)) * 400  # 100 KiB with every byte value
OK_HEAD = b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"


def complete(session, request):
    session.send(OK_HEAD + b"Content-Length: %d\r\n\r\n" % len(BODY) + BODY)


class HttpFaultTest(OrvexCase):
    def fetch(self, respond, name="file.bin", expect=EXIT_OK, before="", timeout=30):
        """Runs one get against a scripted server into a fresh folder; returns (log, folder)."""
        folder = self.path("in-%d" % len(os.listdir(self.dir)))
        os.makedirs(folder)
        with FakeHttpServer(respond) as server:
            result = self.run_script(
                "sys.setting loglevel=6\n%shttp.localpath %s\nhttp.remoteport %d\n"
                "http.get http://127.0.0.1/%s\n" % (before, folder, server.port, name),
                timeout=timeout)
        log = "\n".join(result.log_lines())
        self.assertEqual(server.errors, [], log[-3000:])
        self.assertEqual(result.returncode, expect, log[-3000:])
        self.server = server
        return log, folder

    def test_request_block_is_exactly_the_http10_block(self):
        log, folder = self.fetch(complete, name="dir/file.bin")
        self.assertEqual(
            self.server.requests,
            [b"GET /dir/file.bin HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
             b"Accept-Encoding: gzip, deflate\r\nUser-Agent: Orvex v0.9g\r\n"
             b"Host: 127.0.0.1\r\n\r\n"])
        with open(os.path.join(folder, "file.bin"), "rb") as f:
            self.assertEqual(f.read(), BODY)

    def test_status_line_is_the_first_line_only(self):
        def respond(session, request):
            session.send(b"HTTP/1.0 200 OK: fine\r\nHttp-Extra: no status\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(BODY) + BODY)

        log, folder = self.fetch(respond)
        self.assertIn("(R)[HTTP]HTTP/1.0 200 OK: fine", log)
        with open(os.path.join(folder, "file.bin"), "rb") as f:
            self.assertEqual(f.read(), BODY)

    def test_headers_split_at_every_byte(self):
        for line_end in (b"\r\n", b"\n"):
            with self.subTest(line_end=line_end):
                head = (b"HTTP/1.0 200 OK" + line_end + b"X-Long: " + b"v" * 200 + line_end +
                        b"Content-Length: %d" % len(BODY) + line_end + line_end)

                def respond(session, request):
                    session.send_bytewise(head + BODY[:16])
                    session.send(BODY[16:])

                log, folder = self.fetch(respond)
                self.assertIn("(R)[HTTP]HTTP/1.0 200 OK", log)
                with open(os.path.join(folder, "file.bin"), "rb") as f:
                    self.assertEqual(f.read(), BODY)

    def test_broken_responses_fail_and_leave_the_old_file(self):
        def no_blank(session, request):
            session.send(b"HTTP/1.0200OK\r\n\r\nbody")

        def endless_header(session, request):
            session.send(b"HTTP/1.0 200 OK\r\n")
            for _ in range(10000):  # far beyond the header cap, in short lines
                session.send(b"X-Filler: " + b"f" * 60 + b"\r\n")

        def cut_short(session, request):
            session.send(OK_HEAD + b"Content-Length: %d\r\n\r\n" % len(BODY) + BODY[:50000])

        def too_long(session, request):
            session.send(OK_HEAD + b"Content-Length: 1000\r\n\r\n" + BODY[:5000])

        def reset_mid_body(session, request):
            session.send(OK_HEAD + b"Content-Length: %d\r\n\r\n" % len(BODY) + BODY[:30000])
            session.reset()

        def closed_at_once(session, request):
            pass

        def corrupt_gzip(session, request):
            session.send(OK_HEAD + b"Content-Encoding: gzip\r\n\r\n\x1f\x8b\x08\x00garbage!")

        cases = [
            (no_blank, "Error Message: Bad Header HTTP/1.0200OK"),
            (endless_header, "Error Message: Bad Header X-Filler: "),
            (cut_short, "closed after 50000 of the 102400 bytes announced"),
            (too_long, "more than the 1000 bytes its Content-Length announced"),
            (reset_mid_body, "10054"),  # from the read or from the close event, whichever sees it
            (closed_at_once, "closed before the response's header block ended"),
            (corrupt_gzip, "Unable to decode the compressed body from 127.0.0.1"),
        ]
        for respond, message in cases:
            with self.subTest(fault=respond.__name__):
                folder = self.path("old-" + respond.__name__)
                os.makedirs(folder)
                with open(os.path.join(folder, "file.bin"), "wb") as f:
                    f.write(b"the old file")
                with FakeHttpServer(respond) as server:
                    result = self.run_script(
                        "sys.setting loglevel=6\nhttp.localpath %s\nhttp.remoteport %d\n"
                        "http.get http://127.0.0.1/file.bin\n" % (folder, server.port),
                        timeout=30)
                log = "\n".join(result.log_lines())
                self.assertEqual(result.returncode, EXIT_ERROR, log[-3000:])
                self.assertIn(message, log)
                self.assertEqual(os.listdir(folder), ["file.bin"], log[-3000:])
                with open(os.path.join(folder, "file.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"the old file")

    def test_error_label_takes_over_a_failed_get_and_the_run_goes_on(self):
        def respond(session, request):
            if b"/bad" in request:
                session.send(OK_HEAD + b"Content-Length: 9999\r\n\r\nshort")
                session.reset()
            else:
                complete(session, request)

        folder = self.path("label")
        os.makedirs(folder)
        with FakeHttpServer(respond) as server:
            result = self.run_script("""sys.setting loglevel=6
sys.onerrorgoto failed
http.localpath %s
http.remoteport %d
http.get http://127.0.0.1/bad
sys.goto end
:failed
http.get http://127.0.0.1/good.bin
:end
""" % (folder, server.port), timeout=30)
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
        self.assertEqual(os.listdir(folder), ["good.bin"])
        self.assertEqual(log.count("Error Message:"), 1, log)

    def test_cancelled_download_leaves_the_old_file(self):
        def stalls(session, request):
            session.send(OK_HEAD + b"Content-Length: %d\r\n\r\n" % len(BODY) + BODY[:60000])
            session.hold(5)

        folder = self.path("in")
        os.makedirs(folder)
        with open(os.path.join(folder, "file.bin"), "wb") as f:
            f.write(b"the old file")
        with FakeHttpServer(stalls) as server:
            script = self.script("http.localpath %s\nhttp.remoteport %d\n"
                                 "http.get http://127.0.0.1/file.bin\n" % (folder, server.port))
            proc = subprocess.Popen([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:  # until the part received is on the disk
                    parts = [n for n in os.listdir(folder) if n != "file.bin"]
                    if parts and os.path.getsize(os.path.join(folder, parts[0])) >= 60000:
                        break
                    time.sleep(0.02)
                else:
                    self.fail("the download never started")
                self.assertEqual(os.stat(os.path.join(folder, parts[0])).st_mode & 0o777, 0o600)
                proc.send_signal(signal.SIGINT)
                self.assertEqual(proc.wait(timeout=10), EXIT_CANCEL)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(os.listdir(folder), ["file.bin"])
        with open(os.path.join(folder, "file.bin"), "rb") as f:
            self.assertEqual(f.read(), b"the old file")
        with open(script + ".log", "rb") as f:
            self.assertIn(b"Incomplete download deleted, %s/file.bin left as it was"
                          % folder.encode(), f.read())

    def test_harvested_gets_are_numbered_in_the_status_line(self):
        from ttyrun import TtyRun

        page = b'<img src="a.gif"><img src="b.gif">\n<img src="c.gif">'

        def respond(session, request):
            if b"/page.html" in request:
                session.send(OK_HEAD + b"\r\n" + page)
            else:
                session.hold(0.2)  # a moment for the panel to show each status
                session.send(OK_HEAD + b"\r\nimage")

        folder = self.path("in")
        os.makedirs(folder)
        with FakeHttpServer(respond) as server:
            script = self.script("http.localpath %s\nhttp.remoteport %d\n"
                                 "http.mget http://127.0.0.1/pics/page.html\n"
                                 % (folder, server.port))
            run = TtyRun([script], cwd=self.dir)
            try:
                start = 0
                for number in (1, 2, 3):
                    start = run.expect(b"Retrieving /pics/%s.gif (%d/3)"
                                       % (b"abc"[number - 1:number], number), start=start)
                self.assertEqual(run.wait(), EXIT_OK)
            finally:
                run.close()
        self.assertEqual(sorted(os.listdir(folder)), ["a.gif", "b.gif", "c.gif"])

    def test_silent_server_fails_after_nettimeout(self):
        log, folder = self.fetch(lambda session, request: session.hold(2.5), expect=EXIT_ERROR,
                                 before="sys.setting nettimeout=1\n")
        self.assertRegex(log, r"Error Message: No answer from 127\.0\.0\.1:\d+ within 1 seconds")
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
