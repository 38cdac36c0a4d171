"""The http group against a scripted server, for the faults real servers do not produce."""

import os
import signal
import subprocess
import time
import unittest
import zlib

from fakehttp import FakeHttpServer
from harness import EXIT_CANCEL, EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase

BODY = bytes(range(256)) * 400  # 100 KiB with every byte value
OK_HEAD = b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
CHUNKED_HEAD = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
# 256 MiB of zeros in about 250 KB of gzip: a ratio no real file has.
BOMB = zlib.compress(bytes(256 << 20), 9, wbits=31)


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

    def test_request_block_is_exactly_the_block_of_its_version(self):
        rest = (b"\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
                b"Accept-Encoding: gzip, deflate\r\nUser-Agent: Orvex v0.9g\r\n")
        for before, version in (("", b"HTTP/1.1"), ("http.setting http10\n", b"HTTP/1.0")):
            with self.subTest(version=version):
                log, folder = self.fetch(complete, name="dir/file.bin", before=before)
                port = self.server.port
                self.assertEqual(self.server.requests,
                                 [b"GET /dir/file.bin " + version + rest +
                                  b"Host: 127.0.0.1:%d\r\n\r\n" % port])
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

        def chunk_size_malformed(session, request):
            session.send(CHUNKED_HEAD + b"5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n")

        def chunk_cut_short(session, request):
            session.send(CHUNKED_HEAD + b"5\r\nhello\r\n400\r\nonly a part")

        def conflicting_lengths(session, request):
            session.send(OK_HEAD + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")

        def gzip_bomb(session, request):
            session.send(OK_HEAD + b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
                         % len(BOMB) + BOMB)

        def redirect_without_location(session, request):
            session.send(b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n")

        def redirect_to_odd_host(session, request):
            session.send(b"HTTP/1.1 302 Found\r\nLocation: http://bad\rX-Injected: 1/f\r\n"
                         b"Content-Length: 0\r\n\r\n")

        def redirect_loop(session, request):
            session.send(b"HTTP/1.1 301 Moved\r\nLocation: /file.bin#again\r\n"
                         b"Content-Length: 0\r\n\r\n")

        def redirect_to_ftp(session, request):
            session.send(b"HTTP/1.1 307 Moved\r\nLocation: ftp://127.0.0.1/file.bin\r\n"
                         b"Content-Length: 0\r\n\r\n")

        cases = [
            (no_blank, "Error Message: Bad Header HTTP/1.0200OK"),
            (endless_header, "Error Message: Bad Header X-Filler: "),
            (cut_short, "closed after 50000 of the 102400 bytes announced"),
            (too_long, "more than the 1000 bytes its Content-Length announced"),
            (reset_mid_body, "10054"),  # from the read or from the close event, whichever sees it
            (closed_at_once, "closed before the response's header block ended"),
            (corrupt_gzip, "Unable to decode the compressed body from 127.0.0.1"),
            (chunk_size_malformed, "The chunked body from 127.0.0.1:%d is broken: a malformed"),
            (chunk_cut_short, "closed inside the chunked body"),
            (conflicting_lengths, "conflicting Content-Length headers (5 and 6)"),
            (gzip_bomb, "a decompression bomb"),
            (redirect_without_location, "redirected without a Location to follow: HTTP/1.1 302"),
            (redirect_loop, "A redirect loop: http://127.0.0.1/file.bin was requested"),
            (redirect_to_odd_host, "Invalid host or port in the URL http://bad"),
            (redirect_to_ftp, "The redirect to ftp://127.0.0.1/file.bin is not followed"),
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
                self.assertIn(message.replace("%d", str(server.port)), log)
                self.assertEqual(os.listdir(folder), ["file.bin"], log[-3000:])
                with open(os.path.join(folder, "file.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"the old file")

    def test_chunked_bodies_are_decoded_whatever_the_split(self):
        gzipped = zlib.compress(BODY, 6, wbits=31)

        def chunked(data, last=True):
            out, pos, size = b"", 0, 1
            while pos < len(data):  # chunks of growing sizes, with an extension now and then
                piece = data[pos:pos + size]
                out += b"%x%s\r\n" % (len(piece), b";x=y" if size % 3 else b"") + piece + b"\r\n"
                pos, size = pos + size, size * 2 + 1
            return out + (b"0\r\nX-Trailer: t\r\n\r\n" if last else b"")

        def plain(session, request):
            session.send(CHUNKED_HEAD + chunked(BODY))

        def bytewise_gzip(session, request):
            session.send_bytewise(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                  b"Content-Encoding: gzip\r\n\r\n" +
                                  chunked(gzipped[:300], last=False), pause=0)
            session.send(chunked(gzipped[300:]))

        for respond in (plain, bytewise_gzip):
            with self.subTest(respond=respond.__name__):
                log, folder = self.fetch(respond)
                with open(os.path.join(folder, "file.bin"), "rb") as f:
                    self.assertEqual(f.read(), BODY)

    def test_redirects_are_followed_up_to_the_limit(self):
        def respond(session, request):
            path = request.split(b" ")[1]
            hops = {b"/start.bin": b"http://127.0.0.1:%d/a/one" % session.conn.getsockname()[1],
                    b"/a/one": b"two#ignored", b"/a/two": b"../file.bin"}
            if path in hops:
                session.send(b"HTTP/1.1 302 Found\r\nLocation: " + hops[path] +
                             b"\r\nContent-Length: 12\r\n\r\nmoved, see: ")
            else:
                complete(session, request)

        log, folder = self.fetch(respond, name="start.bin")
        self.assertEqual(os.listdir(folder), ["start.bin"])  # named as the script asked
        with open(os.path.join(folder, "start.bin"), "rb") as f:
            self.assertEqual(f.read(), BODY)
        self.assertEqual([r.split(b"\r\n")[0] for r in self.server.requests],
                         [b"GET /start.bin HTTP/1.1", b"GET /a/one HTTP/1.1",
                          b"GET /a/two HTTP/1.1", b"GET /file.bin HTTP/1.1"])
        self.assertIn("Redirect to http://127.0.0.1:%d/a/two" % self.server.port, log)
        for setting, message in (("maxredirects=2", "More than 2 redirects, the last to "
                                                    "http://127.0.0.1:%d/file.bin"),
                                 ("maxredirects=0", "Error Message: Redirected to "
                                                    "http://127.0.0.1:%d/a/one")):
            with self.subTest(setting=setting):
                log, folder = self.fetch(respond, name="start.bin", expect=EXIT_ERROR,
                                         before="http.setting %s\n" % setting)
                self.assertIn(message % self.server.port, log)
                self.assertEqual(os.listdir(folder), [])

    def test_kept_connection_that_closes_at_the_next_request_is_reopened(self):
        # The first connection answers all but its last request, which it reads and leaves
        # unanswered; the mget's requests after the first file go out before that file is saved.
        page = b'<a href="one.txt"> <a href="two.txt"> <a href="three.txt">'
        cases = (
            ("gets", "http.get http://127.0.0.1/one.txt\nhttp.get http://127.0.0.1/two.txt\n",
             1, ["one.txt", "two.txt"]),
            ("mget", "http.mget http://127.0.0.1/index.html\n", 2,
             ["one.txt", "three.txt", "two.txt"]),
        )
        for name, lines, answered, files in cases:
            with self.subTest(name):
                requests = []
                connections = []

                def read_request(session, first):
                    data = first
                    while b"\r\n\r\n" not in data:
                        chunk = session.conn.recv(4096)
                        if not chunk:
                            return None
                        data += chunk
                    return data

                def respond(session, request):
                    connections.append(request)
                    served = 0
                    while request is not None:
                        requests.append(request.split(b"\r\n")[0])
                        if len(connections) == 1 and served == answered:
                            return  # read, never answered: the connection closes
                        path = request.split(b" ")[1]
                        body = page if path == b"/index.html" else b"answer " + path
                        session.send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n"
                                     % len(body) + body)
                        served += 1
                        request = read_request(session, b"")

                folder = self.path("kept-" + name)
                os.makedirs(folder)
                with FakeHttpServer(respond) as server:
                    result = self.run_script(
                        "sys.setting loglevel=6\nhttp.localpath %s\nhttp.remoteport %d\n%s"
                        % (folder, server.port, lines), timeout=30)
                log = "\n".join(result.log_lines())
                self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
                self.assertEqual(sorted(os.listdir(folder)), files)
                for file in files:
                    with open(os.path.join(folder, file), "rb") as f:
                        self.assertEqual(f.read(), b"answer /" + file.encode())
                asked = [b"GET /%s HTTP/1.1" % f.encode() for f in files]
                if name == "mget":
                    asked = [b"GET /index.html HTTP/1.1", asked[0], asked[2], asked[2], asked[1]]
                else:
                    asked = asked + [asked[1]]
                self.assertEqual(requests, asked)
                self.assertEqual(len(connections), 2)
                self.assertIn("closed before the answer; a new one is opened", log)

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
