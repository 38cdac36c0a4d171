"""The smtp group against a scripted server, for replies a real server will not give on
demand: each refusal fails the step with its own text and the server's reply, and nothing is sent
past it; a greeting without end, one too long and a server that never speaks each end the send
within one nettimeout."""

import unittest

from fakesmtp import FakeSmtpServer
from harness import EXIT_ERROR, OrvexCase


def mail(port):
    """The lines of one mail sent to the scripted server on `port`."""
    return ("smtp.server 127.0.0.1\nsmtp.setting port=%d\nsmtp.domain client.test\n"
            "smtp.from a@client.test\nsmtp.to b@fake.test\nsmtp.message hello\nsmtp.send\n"
            % port)


class Refusals(OrvexCase):
    def test_each_refused_step_fails_with_its_text(self):
        cases = [
            ({"HELO": b"501 who are you\r\n"},
             "Unable to connect to SMTP server 127.0.0.1: 501 who are you", "DATA"),
            ({"MAIL": b"553 sender refused\r\n"},
             "Mail server reported an error after sending MAIL from:<a@client.test>: "
             "553 sender refused", "RCPT"),
            ({"DATA": b"250 OK, but no data wanted\r\n"},
             "Mail server reported an error after sending DATA: 250 OK, but no data wanted",
             "END"),
            ({"END": b"554 message refused\r\n"},
             "Mail server reported an error after sending the end of a message: "
             "554 message refused", None),
            ({"GREETING": b"220-fake.test\r\n220-in two\r\n220 lines\r\n",
              "HELO": b"250-fake.test\r\n250-SIZE 1000\r\n250 HELP\r\n",
              "END": b"550 5.7.1 no\r\n"},
             "Mail server reported an error after sending the end of a message: 550 5.7.1 no",
             None),
            # A greeting that refuses the session says so; nothing is sent but QUIT.
            ({"GREETING": b"421 4.3.2 too busy, try later\r\n"},
             "SMTP server 127.0.0.1 refused the session: 421 4.3.2 too busy, try later", "HELO"),
        ]
        for replies, text, never in cases:
            with self.subTest(text=text, replies=sorted(replies)):
                server = FakeSmtpServer(replies)
                self.addCleanup(server.stop)
                r = self.run_script(mail(server.port) + "sys.logtime never\n", timeout=30)
                self.assertEqual(r.returncode, EXIT_ERROR, r.log)
                self.assertIn("(E)[SMTP]Error Message: " + text, r.log_lines())
                self.assertIn(("Error: " + text).encode(), r.stderr)
                self.assertNotIn(b"-Time", r.log)
                server.stop()
                if never:
                    self.assertFalse([l for l in server.received if l.startswith(never)],
                                     server.received)


class Waits(OrvexCase):
    def send(self, server):
        self.addCleanup(server.stop)
        r = self.run_script("sys.setting nettimeout=1\n" + mail(server.port), timeout=30)
        self.assertEqual(r.returncode, EXIT_ERROR, r.log)
        server.closed.wait(10)
        # Nothing was sent: the greeting never ended.
        self.assertEqual(server.received, [])
        return r

    def test_greetings_that_never_end_or_never_come_fail_after_one_nettimeout(self):
        cases = [("a 220- line every 10 ms", FakeSmtpServer(drip=b"220-still here\r\n")),
                 ("silence", FakeSmtpServer({"GREETING": b""}))]
        for name, server in cases:
            with self.subTest(name):
                r = self.send(server)
                lines = r.log_lines()
                self.assertIn("(E)[SMTP]Error receiving data from server", lines)
                self.assertEqual(lines.count("(E)[SMTP]No answer from 127.0.0.1:%d within 1 "
                                             "seconds" % server.port), 1)
                self.assertIn("(E)[SMTP]Error Message: Unable to connect to SMTP server "
                              "127.0.0.1", lines)

    def test_a_reply_past_the_limits_fails_at_once(self):
        cases = [b"220-x\r\n" * 10001, (b"220-" + b"y" * 4000 + b"\r\n") * 300]
        for greeting in cases:
            with self.subTest(size=len(greeting)):
                r = self.send(FakeSmtpServer({"GREETING": greeting}))
                self.assertIn("(E)[SMTP]Error Message: The server's reply passed 10000 lines or "
                              "1048576 bytes without its last line", r.log_lines())
                self.assertNotIn(b"No answer", r.log)


if __name__ == "__main__":
    unittest.main()
