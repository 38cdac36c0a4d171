"""The smtp group against a scripted server, for replies a real server will not give on
demand: each refusal fails the step with its own text, and nothing is sent past it."""

import unittest

from fakesmtp import FakeSmtpServer
from harness import EXIT_ERROR, OrvexCase


class Refusals(OrvexCase):
    def test_each_refused_step_fails_with_its_text(self):
        cases = [
            ({"HELO": b"501 who are you\r\n"}, "Unable to connect to SMTP server 127.0.0.1",
             "DATA"),
            ({"MAIL": b"553 sender refused\r\n"},
             "Mail server reported an error after sending MAIL from:", "RCPT"),
            ({"DATA": b"250 OK, but no data wanted\r\n"},
             "Mail server reported an error after sending DATA", "END"),
            ({"END": b"554 message refused\r\n"},
             "Mail server reported an error after sending the end of a message", None),
            ({"GREETING": b"220-fake.test\r\n220-in two\r\n220 lines\r\n",
              "HELO": b"250-fake.test\r\n250-SIZE 1000\r\n250 HELP\r\n",
              "END": b"550 5.7.1 no\r\n"},
             "Mail server reported an error after sending the end of a message", None),
        ]
        for replies, text, never in cases:
            with self.subTest(text=text, replies=sorted(replies)):
                server = FakeSmtpServer(replies)
                self.addCleanup(server.stop)
                r = self.run_script("smtp.server 127.0.0.1\n"
                                    "smtp.setting port=%d\n"
                                    "smtp.domain client.test\n"
                                    "smtp.from a@client.test\n"
                                    "smtp.to b@fake.test\n"
                                    "smtp.message hello\n"
                                    "smtp.send\n"
                                    "sys.logtime never\n" % server.port, timeout=30)
                self.assertEqual(r.returncode, EXIT_ERROR, r.log)
                self.assertIn("(E)[SMTP]Error Message: " + text, r.log_lines())
                self.assertNotIn(b"-Time", r.log)
                server.stop()
                if never:
                    self.assertFalse([l for l in server.received if l.startswith(never)],
                                     server.received)


if __name__ == "__main__":
    unittest.main()
