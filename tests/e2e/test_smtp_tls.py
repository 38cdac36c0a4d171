"""The smtp group with TLS and a login, against the aiosmtpd sink on loopback with certificates the
tests make: STARTTLS required with the login only over TLS (EHLO, STARTTLS, EHLO, AUTH in that
order, the password nowhere in the log), implicit TLS, a server without STARTTLS under
starttls=yes and auto, a login refused over plain text, a certificate that fails verification,
and a server that knows no EHLO."""

import os
import socket
import threading
import unittest

from fakesmtp import FakeSmtpServer
from harness import EXIT_ERROR, EXIT_OK, OrvexCase
from smtpsink import Sink
from tlscerts import certificates, clean_environment

PASSWORD = "s3cret-Pa55"


class TlsCase(OrvexCase):
    def sink(self, **kw):
        sink = Sink(self.path("sink-%d" % len(os.listdir(self.dir))), **kw)
        self.addCleanup(sink.stop)
        return sink

    def send(self, sink_port, settings, expect=EXIT_OK, port=True):
        certs = certificates()
        r = self.run_script("sys.setting loglevel=6\n"
                            "smtp.server 127.0.0.1\n" +
                            ("smtp.setting port=%d\n" % sink_port if port else "") +
                            "smtp.setting cafile=%s\n" % certs.ca + settings +
                            "smtp.domain client.test\n"
                            "smtp.from a@client.test\n"
                            "smtp.to b@sink.test\n"
                            "smtp.subject Over TLS\n"
                            "smtp.message hello\n"
                            "smtp.send\n"
                            "sys.logtime never\n", env=clean_environment(), timeout=60)
        self.assertEqual(r.returncode, expect, r.log)
        self.assertNotIn(PASSWORD.encode(), r.log + r.stdout + r.stderr)
        return r


class StartTls(TlsCase):
    def test_starttls_then_the_login_then_the_mail(self):
        # PLAIN where the server offers it, else LOGIN.
        for mechanism, sent in (("PLAIN", "AUTH PLAIN xxxxxxxx"), ("LOGIN", "AUTH LOGIN")):
            with self.subTest(mechanism=mechanism):
                sink = self.sink(cert=certificates().server, starttls=True,
                                 login="robot:" + PASSWORD, no_plain=mechanism == "LOGIN")
                r = self.send(sink.port, "smtp.setting starttls=yes\n"
                              "smtp.setting username=robot\n"
                              "smtp.setting password=%s\n" % PASSWORD)
                self.assertEqual(sink.commands()[:6],
                                 ["EHLO plain", "STARTTLS plain", "EHLO tls", "AUTH tls",
                                  "LOGIN %s ok" % mechanism, "MAIL tls"])
                [(envelope, _)] = sink.messages()
                self.assertEqual(envelope["rcpt_tos"], ["b@sink.test"])
                lines = r.log_lines()
                self.assertIn("(S)[SMTP]STARTTLS", lines)
                self.assertIn("(S)[SMTP]" + sent, lines)
                self.assertFalse([l for l in lines if "password=" in l and "password=*" not in l
                                  and "xxxx" not in l], lines)

    def test_a_server_without_starttls(self):
        cases = [("yes", EXIT_ERROR), ("auto", EXIT_OK)]
        for value, code in cases:
            with self.subTest(starttls=value):
                sink = self.sink()
                r = self.send(sink.port, "smtp.setting starttls=%s\n" % value, expect=code)
                self.assertNotIn("STARTTLS plain", sink.commands())
                if code == EXIT_ERROR:
                    self.assertIn("(E)[SMTP]Error Message: SMTP server 127.0.0.1 does not offer "
                                  "STARTTLS (starttls=yes)", r.log_lines())
                    self.assertNotIn("MAIL plain", sink.commands())
                    self.assertEqual(sink.messages(), [])
                else:
                    self.assertEqual(len(sink.messages()), 1)

    def test_no_login_over_plain_text_unless_allowed(self):
        sink = self.sink(login="robot:" + PASSWORD, plain_auth=True)
        settings = "smtp.setting username=robot\nsmtp.setting password=%s\n" % PASSWORD
        r = self.send(sink.port, settings, expect=EXIT_ERROR)
        self.assertIn("(E)[SMTP]Error Message: Login to SMTP server 127.0.0.1 refused: the "
                      "connection has no TLS (allowplainauth=yes allows it)", r.log_lines())
        self.assertEqual(sink.commands(), ["EHLO plain"])
        self.send(sink.port, settings + "smtp.setting allowplainauth=yes\n")
        self.assertIn("LOGIN PLAIN ok", sink.commands())
        self.assertEqual(len(sink.messages()), 1)

    def test_a_certificate_that_fails_verification_sends_nothing_after_starttls(self):
        cases = [(certificates().expired, "certificate has expired"),
                 (certificates().other, "")]
        for cert, reason in cases:
            with self.subTest(reason=reason or "another name"):
                sink = self.sink(cert=cert, starttls=True, login="robot:" + PASSWORD)
                r = self.send(sink.port, "smtp.setting starttls=yes\n"
                              "smtp.setting username=robot\n"
                              "smtp.setting password=%s\n" % PASSWORD, expect=EXIT_ERROR)
                errors = [l for l in r.log_lines() if l.startswith("(E)[SMTP]Error Message: ")]
                self.assertEqual(len(errors), 1, r.log)
                self.assertIn("TLS with 127.0.0.1 failed: ", errors[0])
                self.assertIn(reason, errors[0])
                self.assertEqual(sink.commands(), ["EHLO plain", "STARTTLS plain"])
                self.assertEqual(sink.messages(), [])


class Verification(TlsCase):
    def test_pin_and_insecure_take_a_self_signed_certificate_and_nothing_else_does(self):
        certs = certificates()
        selfsigned = certs.selfsigned
        pin = certs.fingerprint(selfsigned[0])
        other_pin = certs.fingerprint(certs.server[0])
        cases = [
            ("smtp.setting pin=%s\n" % pin, EXIT_OK, None),
            ("smtp.setting insecure=yes\n", EXIT_OK,
             "(E)[SMTP]Warning: the TLS certificate of 127.0.0.1 is not verified (insecure=yes)"),
            ("", EXIT_ERROR, "(E)[SMTP]Error Message: TLS with 127.0.0.1 failed: "),
            ("smtp.setting pin=%s\n" % other_pin, EXIT_ERROR,
             "(E)[SMTP]Error Message: TLS with 127.0.0.1 failed: "),
        ]
        for settings, code, line in cases:
            with self.subTest(settings=settings.strip()):
                sink = self.sink(cert=selfsigned, starttls=True)
                r = self.send(sink.port, "smtp.setting starttls=yes\n" + settings, expect=code)
                if line:
                    self.assertTrue([l for l in r.log_lines() if l.startswith(line)], r.log)
                self.assertEqual(len(sink.messages()), 1 if code == EXIT_OK else 0)
                if code != EXIT_OK:
                    self.assertNotIn("MAIL plain", sink.commands())
                    self.assertNotIn("MAIL tls", sink.commands())


class ImplicitTls(TlsCase):
    def test_tls_from_the_first_byte(self):
        sink = self.sink(cert=certificates().server, implicit=True, login="robot:" + PASSWORD,
                         plain_auth=True)
        self.send(sink.port, "smtp.setting tls=yes\nsmtp.setting username=robot\n"
                  "smtp.setting password=%s\n" % PASSWORD)
        self.assertEqual(sink.commands()[:2], ["EHLO tls", "AUTH tls"])
        self.assertEqual(len(sink.messages()), 1)

    def test_port_465_when_none_was_set(self):
        listener = socket.socket()
        self.addCleanup(listener.close)
        try:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", 465))
        except OSError as e:
            self.skipTest("port 465 cannot be bound here: %s" % e)
        listener.listen(1)
        listener.settimeout(30)
        accepted = []
        thread = threading.Thread(target=lambda: accepted.append(listener.accept()[0]))
        thread.start()
        self.send(0, "sys.setting nettimeout=2\nsmtp.setting tls=yes\n", expect=EXIT_ERROR,
                  port=False)
        thread.join(30)
        self.assertEqual(len(accepted), 1)
        accepted[0].close()


class OldServers(TlsCase):
    def test_helo_again_when_ehlo_is_refused(self):
        server = FakeSmtpServer({"EHLO": b"502 command not implemented\r\n"})
        self.addCleanup(server.stop)
        r = self.send(server.port, "smtp.setting starttls=auto\n")
        server.stop()
        self.assertEqual(server.received[:2], ["EHLO client.test", "HELO client.test"])
        self.assertIn("(S)[SMTP]HELO client.test", r.log_lines())


if __name__ == "__main__":
    unittest.main()
