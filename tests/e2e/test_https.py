"""https against nginx with certificates the test makes: files byte for byte, each way the
verification refuses a server (with the host and the reason in the log and on standard error, no
request sent and no file written), pin and insecure, SNI choosing the certificate, CONNECT through
tinyproxy, an mget whose relative links on an https page stay https, and a body that only the
connection's end delimits, saved only when close_notify confirms that end."""

import os
import subprocess
import unittest

from harness import EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase, Result
from fakehttp import FakeHttpServer
from tlscerts import certificates, clean_environment
from tlsservers import NginxTls, TinyproxyConnect

DATA = os.urandom(4 * 1024 * 1024 + 3)


class HttpsCase(OrvexCase):
    def setUp(self):
        super().setUp()
        self.certs = certificates()

    def serve(self, certificate, named=None):
        server = NginxTls(certificate, named=named)
        server.put_file("files/data.bin", DATA)
        server.__enter__()
        self.addCleanup(server.__exit__)
        return server

    def run_clean(self, body, env_extra=None):
        """Runs the lines with an environment that names no CA store of its own."""
        env = clean_environment()
        env.update(env_extra or {})
        path = self.script("sys.setting loglevel=6\n" + body)
        proc = subprocess.run([ORVEX, path], cwd=self.dir, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        data = None
        if os.path.exists(path + ".log"):
            with open(path + ".log", "rb") as f:
                data = f.read()
        return Result(proc.returncode, proc.stdout, proc.stderr, data)

    def requests(self, server, *lines):
        """The requests nginx logged, once each of `lines` is among them (see wait_requested)."""
        try:
            return server.wait_requested(*lines) if lines else server.requests()
        except OSError:
            return []


class HttpsDownloads(HttpsCase):
    def test_a_file_arrives_byte_for_byte_by_address_and_by_name(self):
        server = self.serve(self.certs.server)
        os.makedirs(self.path("in"))
        result = self.run_clean("""http.setting cafile=%s
http.localpath %s
http.get https://127.0.0.1:%d/files/data.bin
http.localpath %s
http.get https://localhost:%d/files/data.bin
""" % (self.certs.ca, self.path("in"), server.port, self.path("in", "named.bin"), server.port))
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
        for name in ("data.bin", "named.bin"):
            with open(self.path("in", name), "rb") as f:
                self.assertTrue(f.read() == DATA, name)
        seen = server.wait_logged(2)
        self.assertEqual([r[0].rsplit(' ', 1)[0] for r in seen], ["GET /files/data.bin"] * 2)
        self.assertEqual(seen[0][2], "-")          # no SNI for an address
        self.assertEqual(seen[1][2], "localhost")  # the name goes out as SNI

    def test_the_system_store_is_found_through_ssl_cert_file(self):
        server = self.serve(self.certs.server)
        result = self.run_clean("http.localpath %s\nhttp.get https://localhost:%d/files/data.bin\n"
                                % (self.path("got.bin"), server.port),
                                {"SSL_CERT_FILE": self.certs.ca})
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(result.log_lines())[-2000:])
        with open(self.path("got.bin"), "rb") as f:
            self.assertTrue(f.read() == DATA)


class HttpsRefusals(HttpsCase):
    def test_each_verification_failure_names_host_and_reason_and_sends_nothing(self):
        c = self.certs
        wrong_pin = "pin=" + certificates().fingerprint(c.selfsigned[0])
        cases = [
            ("no CA for it", c.server, "localhost", "", "unable to get local issuer certificate"),
            ("expired", c.expired, "localhost", "cafile=" + c.ca, "certificate has expired"),
            ("another name", c.other, "localhost", "cafile=" + c.ca, "hostname mismatch"),
            ("self-signed", c.selfsigned, "localhost", "cafile=" + c.ca,
             "self-signed certificate"),
            ("pin of another", c.server, "localhost", wrong_pin,
             "certificate does not match the pin"),
        ]
        for what, certificate, host, setting, reason in cases:
            with self.subTest(what):
                server = self.serve(certificate)
                target = self.path("out-" + what.replace(" ", "-"))
                body = ("http.setting %s\n" % setting if setting else "") + (
                    "http.localpath %s\nhttp.get https://%s:%d/files/data.bin\n"
                    % (target, host, server.port))
                result = self.run_clean(body)
                log = result.log_lines()
                self.assertEqual(result.returncode, EXIT_ERROR, "\n".join(log)[-2000:])
                errors = [l for l in log if l.startswith("(E)")]
                self.assertTrue(any(host in l and reason in l for l in errors), errors)
                stderr = result.stderr.decode("latin-1")
                self.assertIn(host, stderr)
                self.assertIn(reason, stderr)
                self.assertFalse(os.path.exists(target))
                self.assertEqual(self.requests(server), [])

    def test_a_pin_accepts_exactly_its_certificate_even_self_signed(self):
        c = self.certs
        server = self.serve(c.selfsigned)
        pin = certificates().fingerprint(c.selfsigned[0])
        for written in (pin, pin.lower().replace(":", "").replace("sha256", "SHA256:")):
            with self.subTest(written):
                result = self.run_clean("http.setting pin=%s\nhttp.localpath %s\n"
                                        "http.get https://127.0.0.1:%d/files/data.bin\n"
                                        % (written, self.path("pinned.bin"), server.port))
                self.assertEqual(result.returncode, EXIT_OK,
                                 "\n".join(result.log_lines())[-2000:])
                with open(self.path("pinned.bin"), "rb") as f:
                    self.assertTrue(f.read() == DATA)

    def test_insecure_fetches_and_warns_naming_the_host_on_every_connection(self):
        server = self.serve(self.certs.selfsigned)
        # http10: a connection per request, so each of the two gets makes its own.
        result = self.run_clean("sys.setting loglevel=1\nhttp.setting insecure=yes\n"
                                "http.setting http10\n"
                                "http.localpath %s\n"
                                "http.get https://localhost:%d/files/data.bin\n"
                                "http.get https://localhost:%d/files/data.bin\n"
                                % (self.path("any.bin"), server.port, server.port))
        log = result.log_lines()
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(log)[-2000:])
        warnings = [l for l in log if "localhost" in l and "not verified" in l]
        self.assertEqual(len(warnings), 2, log)


class HttpsNamesAndProxies(HttpsCase):
    def test_sni_chooses_the_certificate(self):
        # The default block shows a certificate for another name; the localhost block the right one.
        server = self.serve(self.certs.other, named={"localhost": self.certs.server})
        result = self.run_clean("http.setting cafile=%s\nhttp.localpath %s\n"
                                "http.get https://localhost:%d/files/data.bin\n"
                                % (self.certs.ca, self.path("sni.bin"), server.port))
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(result.log_lines())[-2000:])
        result = self.run_clean("http.setting cafile=%s\nhttp.localpath %s\n"
                                "http.get https://127.0.0.1:%d/files/data.bin\n"
                                % (self.certs.ca, self.path("nosni.bin"), server.port))
        self.assertEqual(result.returncode, EXIT_ERROR)
        self.assertIn("IP address mismatch", result.stderr.decode("latin-1"))

    def test_connect_through_tinyproxy_wraps_the_tunnel(self):
        server = self.serve(self.certs.server)
        proxy = TinyproxyConnect([server.port]).__enter__()
        self.addCleanup(proxy.__exit__)
        result = self.run_clean("http.setting cafile=%s\nhttp.proxy 127.0.0.1\n"
                                "http.proxyport %d\nhttp.localpath %s\n"
                                "http.get https://localhost:%d/files/data.bin\n"
                                % (self.certs.ca, proxy.port, self.path("tunnel.bin"),
                                   server.port))
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(result.log_lines())[-3000:])
        with open(self.path("tunnel.bin"), "rb") as f:
            self.assertTrue(f.read() == DATA)
        self.assertIn("CONNECT", proxy.log())
        self.assertEqual([r[0].rsplit(" ", 1)[0]
                          for r in self.requests(server, "GET /files/data.bin")],
                         ["GET /files/data.bin"])

    def test_a_refused_tunnel_fails_with_the_proxy_reply(self):
        server = self.serve(self.certs.server)
        proxy = TinyproxyConnect([1]).__enter__()  # the server's port is not allowed
        self.addCleanup(proxy.__exit__)
        result = self.run_clean("http.setting cafile=%s\nhttp.proxy 127.0.0.1\n"
                                "http.proxyport %d\nhttp.localpath %s\n"
                                "http.get https://localhost:%d/files/data.bin\n"
                                % (self.certs.ca, proxy.port, self.path("no.bin"), server.port))
        self.assertEqual(result.returncode, EXIT_ERROR)
        self.assertTrue(any("refused the tunnel" in l for l in result.log_lines()),
                        result.log_lines())
        self.assertFalse(os.path.exists(self.path("no.bin")))

    def test_mget_on_an_https_page_fetches_its_links_over_https(self):
        server = self.serve(self.certs.server)
        server.put_file("site/page.html", '<img src="a.gif"> <img src="/top.gif">\n'
                        '<a href="https://localhost:%d/site/b.gif">b</a>\n' % server.port)
        for name in ("site/a.gif", "top.gif", "site/b.gif"):
            server.put_file(name, "image " + name)
        os.makedirs(self.path("in"))
        result = self.run_clean("http.setting cafile=%s\nhttp.localpath %s\n"
                                "http.mget https://localhost:%d/site/page.html\n"
                                % (self.certs.ca, self.path("in"), server.port))
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(result.log_lines())[-3000:])
        for name in ("a.gif", "top.gif", "b.gif"):
            with open(self.path("in", name)) as f:
                self.assertTrue(f.read().startswith("image "), name)
        expected = ["GET /site/page.html", "GET /site/a.gif", "GET /top.gif", "GET /site/b.gif"]
        seen = sorted(r[0].rsplit(' ', 1)[0] for r in self.requests(server, *expected))
        self.assertEqual(seen, sorted(expected))


class HttpsRedirects(HttpsCase):
    def test_http_to_https_is_followed_and_https_to_http_never(self):
        server = self.serve(self.certs.server)
        target = "https://localhost:%d/files/data.bin" % server.port

        def to_https(session, request):
            session.send(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                         % target.encode())

        with FakeHttpServer(to_https) as plain:
            result = self.run_clean("http.setting cafile=%s\nhttp.localpath %s\n"
                                    "http.get http://127.0.0.1:%d/start\n"
                                    % (self.certs.ca, self.path("up.bin"), plain.port))
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(result.log_lines())[-3000:])
        with open(self.path("up.bin"), "rb") as f:
            self.assertTrue(f.read() == DATA)

        result = self.run_clean("http.setting cafile=%s\nhttp.localpath %s\n"
                                "http.get https://localhost:%d/to-http\n"
                                % (self.certs.ca, self.path("down.bin"), server.port))
        log = result.log_lines()
        self.assertEqual(result.returncode, EXIT_ERROR, "\n".join(log)[-3000:])
        self.assertTrue(any("leaves https for plain http" in l for l in log), log)
        self.assertFalse(os.path.exists(self.path("down.bin")))


class HttpsEndOfBody(HttpsCase):
    """A peer that closes its TCP connection without close_notify, which nginx never does: a body
    that only the end delimits is then possibly cut short; one with a length is whole."""

    def test_a_body_ended_by_the_connection_counts_only_after_close_notify(self):
        body = os.urandom(200000)
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
        cases = [
            ("close-delimited, close_notify", b"", body, True, True),
            ("close-delimited, TCP end only", b"", body, False, False),
            ("Content-Length, TCP end only", b"Content-Length: %d\r\n" % len(body), body,
             False, True),
            ("chunked, TCP end only", b"Transfer-Encoding: chunked\r\n", chunked, False, True),
        ]
        for what, framing, sent, clean, saved in cases:
            with self.subTest(what):
                target = self.path("page.bin")
                with open(target, "wb") as f:
                    f.write(b"the old copy")

                def respond(session, request):
                    session.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n" + framing +
                                 b"\r\n" + sent)
                    if clean:
                        session.close_notify()

                with FakeHttpServer(respond, tls=self.certs.server) as server:
                    result = self.run_clean("http.setting cafile=%s\nhttp.localpath %s\n"
                                            "http.get https://localhost:%d/page\n"
                                            % (self.certs.ca, target, server.port))
                log = result.log_lines()
                with open(target, "rb") as f:
                    kept = f.read()
                if saved:
                    self.assertEqual(result.returncode, EXIT_OK, "\n".join(log)[-2000:])
                    self.assertTrue(kept == body)
                    continue
                self.assertEqual(result.returncode, EXIT_ERROR, "\n".join(log)[-2000:])
                self.assertEqual(kept, b"the old copy")
                errors = [l for l in log if l.startswith("(E)")]
                self.assertTrue(any("localhost" in l and "without TLS close_notify" in l
                                    for l in errors), errors)


if __name__ == "__main__":
    unittest.main()
