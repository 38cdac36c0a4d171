"""End-to-end runs of the smtp group against an aiosmtpd sink on loopback: every stored message
is parsed with Python's email package. Attachments byte for byte, the envelope and header rules
of To, Cc and Bcc, passes of at most maxrecipientspersession recipients, a refused recipient,
values read from files, the plain path, dot lines, a second message, a retry through the error
label, the excluded domain, and a run cancelled while it delivers. No temporary file is left."""

import email
import email.policy
import os
import signal
import socket
import subprocess
import time
import unittest

from harness import EXIT_CANCEL, EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase
from smtpsink import Sink


class SmtpCase(OrvexCase):
    def setUp(self):
        super().setUp()
        self.sink = self.start_sink()
        self.tmp = self.path("tmp")
        os.makedirs(self.tmp)

    def start_sink(self, reject=()):
        sink = Sink(self.path("sink-%d" % len(os.listdir(self.dir))), reject=reject)
        self.addCleanup(sink.stop)
        return sink

    def send(self, lines, sink=None, expect=EXIT_OK, loglevel=6):
        sink = sink or self.sink
        head = ("sys.setting loglevel=%d\n"
                "smtp.server 127.0.0.1\n"
                "smtp.setting port=%d\n"
                "smtp.domain client.test\n" % (loglevel, sink.port))
        r = self.run_script(head + lines, env={"TMPDIR": self.tmp}, timeout=60)
        self.assertEqual(r.returncode, expect, r.log)
        self.assertEqual(os.listdir(self.tmp), [], "temporary files left behind")
        return r

    @staticmethod
    def parse(raw):
        return email.message_from_bytes(raw, policy=email.policy.compat32)

    @staticmethod
    def read(raw):
        """The message as a mail reader sees it: headers unfolded and decoded."""
        return email.message_from_bytes(raw, policy=email.policy.default)


class Composition(SmtpCase):
    def test_text_and_two_attachments_arrive_whole(self):
        binary = os.urandom(3 * 1024 * 1024 + 17)
        self.write("data/archive.bin", binary)
        self.write("data/notes.txt", "first\r\nsecond\r\n")
        self.write("data/skip.tmp", "left out by notpattern")
        self.send("smtp.from reports@client.test\n"
                  "smtp.to ops@sink.test\n"
                  "smtp.subject Nightly report\n"
                  "smtp.message Report attached.\n"
                  "smtp.message\n"
                  "smtp.message .signature line\n"
                  "smtp.notpattern *.tmp\n"
                  "smtp.attachfile %s\n"
                  "smtp.send\n" % self.path("data", "*"))
        [(envelope, raw)] = self.sink.messages()
        self.assertEqual(envelope["rcpt_tos"], ["ops@sink.test"])
        self.assertEqual(envelope["helo"], "client.test")
        message = self.parse(raw)
        self.assertEqual(message["Subject"], "Nightly report")
        self.assertEqual(message["From"], "reports@client.test")
        self.assertTrue(message["Date"].endswith(" +0000"))
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        self.assertEqual(message.get_boundary()[:6], "Mark=_")
        self.assertEqual(len(message.get_boundary()), 25)
        # The text stands once as the plain part ahead of the body, with its dot line intact.
        self.assertEqual(message.preamble, "Report attached.\r\n\r\n.signature line\r\n\r\n\r\n")
        parts = message.get_payload()
        self.assertEqual([p.get_content_type() for p in parts],
                         ["text/plain", "application/octet-stream", "application/octet-stream"])
        self.assertEqual(parts[0].get_payload(decode=True),
                         b"Report attached.\r\n\r\n.signature line\r\n")
        self.assertEqual(parts[1].get_filename(), "archive.bin")
        self.assertEqual(parts[1].get_payload(decode=True), binary)
        self.assertEqual(parts[2].get_filename(), "notes.txt")
        self.assertEqual(parts[2].get_payload(decode=True), b"first\r\nsecond\r\n")
        for line in raw.split(b"\r\n"):
            self.assertLessEqual(len(line), 998)

    def test_attachments_before_any_text_come_before_the_body_part(self):
        self.write("a.txt", "attached")
        r = self.send("smtp.from a@client.test\n"
                      "smtp.to b@sink.test\n"
                      "smtp.attachfile %s\n"
                      "smtp.attachfile %s\n"
                      "smtp.message late text\n"
                      "smtp.send\n" % (self.path("a.txt"), self.path("nothing*.txt")))
        self.assertIn("(I)[SMTP]No files to attach using: %s" % self.path("nothing*.txt"),
                      r.log_lines())
        [(_, raw)] = self.sink.messages()
        parts = self.parse(raw).get_payload()
        self.assertEqual([p.get_payload(decode=True) for p in parts],
                         [b"attached", b"late text\r\n"])

    def test_text_from_a_file_with_bare_line_feeds_goes_out_as_crlf_lines(self):
        self.write("body.txt", "one\n.two\n..three\nfour")
        self.send("smtp.from a@client.test\n"
                  "smtp.to b@sink.test\n"
                  "smtp.message @%s\n"
                  "smtp.attachfile %s\n"
                  "smtp.send\n" % (self.path("body.txt"), self.path("body.txt")))
        [(_, raw)] = self.sink.messages()
        self.assertEqual(self.parse(raw).preamble, "one\r\n.two\r\n..three\r\nfour\r\n\r\n")


class Recipients(SmtpCase):
    def test_to_cc_and_bcc_envelopes_and_headers(self):
        r = self.send("smtp.from s@client.test\n"
                      "smtp.to \"Doe <John>\" <john@sink.test>, jane@sink.test\n"
                      "smtp.cc  Carl <carl@sink.test>,dora@sink.test\n"
                      "smtp.bcc hidden@sink.test\n"
                      "smtp.subject Hello\n"
                      "smtp.message Body\n"
                      "smtp.send\n")
        messages = self.sink.messages()
        self.assertEqual([e["rcpt_tos"] for e, _ in messages],
                         [["john@sink.test", "jane@sink.test"],
                          ["carl@sink.test", "dora@sink.test"], ["hidden@sink.test"]])
        self.assertEqual(messages[0][0]["mail_from"], "s@client.test")
        for envelope, raw in messages:
            self.assertNotIn(b"hidden", raw)
            self.assertIn(b"\r\ncc:  Carl <carl@sink.test>\r\ncc: dora@sink.test\r\n", raw)
            message = self.parse(raw)
            self.assertEqual(message["To"], "\"Doe <John>\" <john@sink.test>, jane@sink.test")
        self.assertIn("(D)[SMTP]RCPT to:<hidden@sink.test>", r.log_lines())

    def test_passes_hold_at_most_the_recipients_per_session(self):
        cases = [("", 41, [40, 1]), ("", 40, [40]),
                 ("smtp.setting maxrecipientspersession=0\n", 3, [1, 1, 1]),
                 ("smtp.setting maxrecipientspersession=2\n", 5, [2, 2, 1])]
        for setting, count, passes in cases:
            with self.subTest(setting=setting, count=count):
                sink = self.start_sink()
                to = ",".join("r%d@sink.test" % i for i in range(count))
                self.send(setting + "smtp.from a@client.test\nsmtp.to %s\n"
                          "smtp.message x\nsmtp.send\n" % to, sink=sink, loglevel=4)
                messages = sink.messages()
                self.assertEqual([len(e["rcpt_tos"]) for e, _ in messages], passes)
                self.assertEqual(sum((e["rcpt_tos"] for e, _ in messages), []),
                                 ["r%d@sink.test" % i for i in range(count)])
                for _, raw in messages:
                    self.assertEqual([a.addr_spec for a in self.read(raw)["To"].addresses],
                                     to.split(","))
                    head = raw.split(b"\r\n\r\n")[0]
                    self.assertLessEqual(max(len(l) for l in head.split(b"\r\n")), 78)

    def test_a_refused_recipient_fails_the_step(self):
        sink = self.start_sink(reject=["nobody@sink.test"])
        r = self.send("smtp.from a@client.test\n"
                      "smtp.to ok@sink.test,nobody@sink.test\n"
                      "smtp.message x\n"
                      "smtp.send\n"
                      "sys.logtime never\n", sink=sink, expect=EXIT_ERROR)
        text = ("Mail server reported an error after sending RCPT to:<nobody@sink.test>: "
                "550 5.1.1 <nobody@sink.test>: Recipient address rejected")
        self.assertIn("(E)[SMTP]Error Message: " + text, r.log_lines())
        self.assertIn(b"Error: " + text.encode(), r.stderr)
        # The transaction is reset before DATA: the accepted recipient gets nothing either.
        self.assertIn("(S)[SMTP]RSET", r.log_lines())
        self.assertEqual(sink.messages(), [])
        self.assertNotIn(b"-Time", r.log)

    def test_values_read_from_files(self):
        self.write("to.txt", "one@sink.test\r\n\r\ntwo@sink.test\r\n")
        self.write("cc.txt", "three@sink.test\nfour@sink.test\n")
        self.write("from.txt", "robot@client.test\r\n")
        self.write("subject.txt", "Weekly\r\n")
        self.send("smtp.to @%s\nsmtp.cc @%s\nsmtp.from @%s\nsmtp.subject @%s\n"
                  "smtp.message x\nsmtp.send\n"
                  % tuple(self.path(n) for n in ("to.txt", "cc.txt", "from.txt", "subject.txt")))
        messages = self.sink.messages()
        self.assertEqual([e["rcpt_tos"] for e, _ in messages],
                         [["one@sink.test", "two@sink.test"],
                          ["three@sink.test", "four@sink.test"]])
        message = self.parse(messages[0][1])
        self.assertEqual(message["To"], "one@sink.test,two@sink.test")
        self.assertEqual(message["Subject"], "Weekly")
        self.assertEqual(messages[0][0]["mail_from"], "robot@client.test")

    def test_excluded_domain_gets_no_rcpt(self):
        r = self.send("smtp.setting excludeddomain=blocked.test\n"
                      "smtp.from a@client.test\n"
                      "smtp.to kept@sink.test,dropped@blocked.test,x@blocked.test.sink\n"
                      "smtp.message x\nsmtp.send\n", loglevel=4)
        [(envelope, _)] = self.sink.messages()
        self.assertEqual(envelope["rcpt_tos"], ["kept@sink.test", "x@blocked.test.sink"])
        self.assertIn("(I)[SMTP]RCPT to:<dropped@blocked.test> left out: blocked.test is the "
                      "excluded domain", r.log_lines())


class Failures(SmtpCase):
    def test_sends_that_fail_before_anything_is_delivered(self):
        self.write("vanishing.txt", "here at attachfile, gone at send")
        long_entry = "x" * 490 + "@sink.test"
        cases = [
            ("smtp.to %s\nsmtp.message x\n" % long_entry, "Unable to extract recipients name"),
            ("smtp.message nobody to send to\n", "Unable to extract recipients name"),
            ("smtp.to b@sink.test\nsmtp.attachfile %s\nsys.erase %s\n"
             % (self.path("vanishing.txt"), self.path("vanishing.txt")),
             "Unable to read attached file %s" % self.path("vanishing.txt")),
        ]
        for lines, text in cases:
            with self.subTest(text=text, lines=lines[:40]):
                r = self.send("smtp.from a@client.test\n" + lines + "smtp.send\n",
                              expect=EXIT_ERROR, loglevel=4)
                self.assertIn("(E)[SMTP]Error Message: " + text, r.log_lines())
                self.assertEqual(self.sink.messages(), [])

    def test_a_server_that_stops_answering_ends_the_step_after_nettimeout(self):
        os.kill(self.sink.proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, self.sink.proc.pid, signal.SIGCONT)
        r = self.send("sys.setting nettimeout=1\nsmtp.from a@client.test\nsmtp.to b@sink.test\n"
                      "smtp.send\n", expect=EXIT_ERROR, loglevel=4)
        lines = r.log_lines()
        self.assertIn("(E)[SMTP]Error receiving data from server", lines)
        self.assertIn("(E)[SMTP]No answer from 127.0.0.1:%d within 1 seconds" % self.sink.port,
                      lines)
        self.assertIn("(E)[SMTP]Error Message: Unable to connect to SMTP server 127.0.0.1", lines)


class Delivery(SmtpCase):
    def test_plain_path_sends_each_to_entry_alone(self):
        self.send("smtp.from a@client.test\n"
                  "smtp.to one@sink.test,two@sink.test\n"
                  "smtp.cc three@sink.test\n"
                  "smtp.subject No body\n"
                  "smtp.send\n")
        messages = self.sink.messages()
        self.assertEqual([e["rcpt_tos"] for e, _ in messages],
                         [["one@sink.test"], ["two@sink.test"], ["three@sink.test"]])
        self.assertEqual([self.parse(raw)["To"] for _, raw in messages],
                         ["one@sink.test", "two@sink.test", "one@sink.test,two@sink.test"])
        for _, raw in messages:
            message = self.parse(raw)
            self.assertFalse(message.is_multipart())
            self.assertIsNone(message["MIME-Version"])

    def test_a_second_message_reuses_server_and_settings_only(self):
        self.send("smtp.setting maxrecipientspersession=1\n"
                  "smtp.from a@client.test\nsmtp.to one@sink.test,two@sink.test\n"
                  "smtp.subject First\nsmtp.message first text\nsmtp.send\n"
                  "smtp.from b@client.test\nsmtp.to three@sink.test,four@sink.test\n"
                  "smtp.message second text\nsmtp.send\n")
        messages = self.sink.messages()
        self.assertEqual([e["rcpt_tos"] for e, _ in messages],
                         [["one@sink.test"], ["two@sink.test"],
                          ["three@sink.test"], ["four@sink.test"]])
        second = self.parse(messages[2][1])
        self.assertEqual(second["Subject"], "")
        self.assertEqual(second["From"], "b@client.test")
        self.assertEqual([p.get_payload(decode=True) for p in second.get_payload()],
                         [b"second text\r\n"])

    def test_the_error_label_retries_a_failed_send_with_the_same_values(self):
        self.write("a.txt", "attached")
        # Bound and never listening for the whole run, so no other test's server can take it.
        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", 0))
        dead = held.getsockname()[1]
        r = self.send("sys.onerrorgoto retry\n"
                      "smtp.setting port=%d\n"
                      "smtp.from a@client.test\nsmtp.to one@sink.test\n"
                      "smtp.message retried text\n"
                      "smtp.attachfile %s\n"
                      "smtp.send\n"
                      ":retry\n"
                      "smtp.setting port=%d\n"
                      "smtp.send\n" % (dead, self.path("a.txt"), self.sink.port))
        # The old text first, then what failed: the server's address and the system's reason.
        self.assertIn("(E)[SMTP]Error Message: Unable to connect to SMTP server 127.0.0.1: "
                      "Network error OnAsync 10061, The attempt to connect was forcefully "
                      "rejected (127.0.0.1 port %d); 127.0.0.1:%d: Connection refused"
                      % (dead, dead), r.log_lines())
        [(_, raw)] = self.sink.messages()
        parts = self.parse(raw).get_payload()
        # The body part made again after the failure keeps its place, once.
        self.assertEqual([p.get_payload(decode=True) for p in parts],
                         [b"retried text\r\n", b"attached"])

    def test_a_cancel_while_delivering_ends_the_run_and_leaves_no_files(self):
        self.write("big.bin", os.urandom(256 * 1024))
        script = self.script("sys.setting loglevel=6\nsmtp.server 127.0.0.1\n"
                             "smtp.setting port=%d\nsmtp.from a@client.test\n"
                             "smtp.to b@sink.test\nsmtp.message text\n"
                             "smtp.attachfile %s\nsmtp.send\n"
                             % (self.sink.port, self.path("big.bin")))
        env = dict(os.environ, TMPDIR=self.tmp)
        os.kill(self.sink.proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, self.sink.proc.pid, signal.SIGCONT)
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            log = self.path("job.orx.log")
            while time.monotonic() < deadline:
                if os.path.exists(log):
                    with open(log, "rb") as f:
                        if b"Connecting to SMTP server" in f.read():
                            break
                time.sleep(0.02)
            time.sleep(0.2)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=10), EXIT_CANCEL)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(self.path("job.orx.log"), "rb") as f:
            self.assertIn(b"Error Message: Script Cancelled", f.read())
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
