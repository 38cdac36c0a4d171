"""Mail that arrives right, against the aiosmtpd sink: every stored message is read with Python's
email package (policy default) as a mail reader would, and every raw line is checked to be 7-bit
and at most 998 bytes. Non-ASCII subjects, names, file names and text; long headers folded; a
Message-ID per message; sender names and a table of address forms; 200 recipients; a named
attachment that is missing; and the retry rule counted in copies per recipient."""

import email
import email.policy
import os
import unittest

from harness import EXIT_ERROR, EXIT_OK, OrvexCase
from smtpsink import Sink


def u(text):
    """Script text with UTF-8 characters, as the bytes the harness writes."""
    return text.encode("utf-8").decode("latin-1")


class MimeCase(OrvexCase):
    def setUp(self):
        super().setUp()
        self.sink = self.start_sink()

    def start_sink(self, reject=()):
        sink = Sink(self.path("sink-%d" % len(os.listdir(self.dir))), reject=reject)
        self.addCleanup(sink.stop)
        return sink

    def send(self, lines, expect=EXIT_OK, sink=None):
        sink = sink or self.sink
        r = self.run_script("smtp.server 127.0.0.1\n"
                            "smtp.setting port=%d\n"
                            "smtp.domain client.test\n" % sink.port + lines, timeout=60)
        self.assertEqual(r.returncode, expect, r.log)
        return r

    def received(self, sink=None):
        """[(envelope, message)] with every raw line checked."""
        found = []
        for envelope, raw in (sink or self.sink).messages():
            for line in raw.split(b"\r\n"):
                self.assertLessEqual(len(line), 998)
                self.assertTrue(all(b < 0x80 for b in line), line[:80])
            head = raw.split(b"\r\n\r\n")[0]
            for line in head.split(b"\r\n"):
                self.assertLessEqual(len(line), 78, line)
            found.append((envelope, email.message_from_bytes(raw, policy=email.policy.default)))
        return found


class NonAscii(MimeCase):
    def test_names_subject_file_names_and_text_read_back_as_given(self):
        subject = "Grüße aus Köln – der Bericht für März"
        text = "Sehr geehrte Frau Müller,\r\nanbei der Bericht.\r\n.Punkt am Anfang\r\n"
        name = "résumé été – «final».txt"
        with open(self.path(name), "wb") as f:
            f.write(b"attached bytes")
        self.send(u("smtp.from \"Müller, Jörg\" <joerg@client.test>\n"
                    "smtp.to Zoë Ångström <zoe@sink.test>, plain@sink.test\n"
                    "smtp.cc \"Ça va\" <cc@sink.test>\n"
                    "smtp.subject %s\n"
                    "smtp.message Sehr geehrte Frau Müller,\n"
                    "smtp.message anbei der Bericht.\n"
                    "smtp.message .Punkt am Anfang\n"
                    "smtp.attachfile %s\n"
                    "smtp.send\n" % (subject, self.path(name))))
        messages = self.received()
        self.assertEqual([e["rcpt_tos"] for e, _ in messages],
                         [["zoe@sink.test", "plain@sink.test"], ["cc@sink.test"]])
        envelope, message = messages[0]
        self.assertEqual(envelope["mail_from"], "joerg@client.test")
        self.assertEqual(message["Subject"], subject)
        [sender] = message["From"].addresses
        self.assertEqual((sender.display_name, sender.addr_spec),
                         ("Müller, Jörg", "joerg@client.test"))
        self.assertEqual([(a.display_name, a.addr_spec) for a in message["To"].addresses],
                         [("Zoë Ångström", "zoe@sink.test"), ("", "plain@sink.test")])
        self.assertEqual(message["cc"].addresses[0].display_name, "Ça va")
        parts = list(message.iter_parts())
        self.assertEqual(parts[0].get_content_type(), "text/plain")
        self.assertEqual(parts[0].get_content_charset(), "utf-8")
        self.assertEqual(parts[0].get_content().replace("\r\n", "\n"), text.replace("\r\n", "\n"))
        self.assertEqual(parts[1].get_filename(), name)
        self.assertEqual(parts[1].get_content(), b"attached bytes")

    def test_text_parts_declare_what_they_hold(self):
        cases = [(b"plain ascii text", "us-ascii", "7bit", b"plain ascii text\r\n"),
                 (b"caf\xe9 cr\xe8me", "iso-8859-1", "quoted-printable",
                  "café crème\r\n".encode("iso-8859-1")),
                 (b"x" * 2000, "us-ascii", "quoted-printable", b"x" * 2000 + b"\r\n")]
        for line, charset, encoding, decoded in cases:
            with self.subTest(charset=charset, encoding=encoding):
                sink = self.start_sink()
                self.write("text.txt", line + b"\r\n")
                self.send("smtp.from a@client.test\nsmtp.to b@sink.test\n"
                          "smtp.message @%s\nsmtp.send\n" % self.path("text.txt"), sink=sink)
                [(_, message)] = self.received(sink)
                [part] = message.iter_parts()
                self.assertEqual(part.get_content_charset(), charset)
                self.assertEqual(part["Content-Transfer-Encoding"], encoding)
                self.assertEqual(part.get_payload(decode=True).replace(b"\n", b"\r\n")
                                 .replace(b"\r\r\n", b"\r\n"), decoded)


class Headers(MimeCase):
    def test_long_lists_and_subjects_are_folded_and_whole(self):
        to = ",".join("person%02d@sink.test" % i for i in range(60))
        subjects = ["word " * 200, "x" * 1000, "ü" * 300]
        for subject in subjects:
            with self.subTest(subject=subject[:12]):
                sink = self.start_sink()
                self.send(u("smtp.setting maxrecipientspersession=100\n"
                            "smtp.from a@client.test\nsmtp.to %s\nsmtp.subject %s\n"
                            "smtp.message x\nsmtp.send\n" % (to, subject)), sink=sink)
                [(envelope, message)] = self.received(sink)
                self.assertEqual(len(envelope["rcpt_tos"]), 60)
                self.assertEqual([a.addr_spec for a in message["To"].addresses], to.split(","))
                self.assertEqual(message["Subject"], subject.strip())

    def test_two_hundred_recipients_in_one_list(self):
        # One line each in the file; the list joins them with commas.
        self.write("to.txt", "".join("\"Person %d\" <p%d@sink.test>\r\n" % (i, i)
                                     for i in range(200)))
        self.send("smtp.setting maxrecipientspersession=200\n"
                  "smtp.from a@client.test\nsmtp.to @%s\nsmtp.message x\nsmtp.send\n"
                  % self.path("to.txt"))
        [(envelope, message)] = self.received()
        self.assertEqual(envelope["rcpt_tos"], ["p%d@sink.test" % i for i in range(200)])
        self.assertEqual([a.display_name for a in message["To"].addresses],
                         ["Person %d" % i for i in range(200)])

    def test_every_message_has_its_own_message_id(self):
        self.send("smtp.from a@client.test\nsmtp.to b@sink.test\nsmtp.message one\nsmtp.send\n"
                  "smtp.from a@client.test\nsmtp.to b@sink.test\nsmtp.message two\nsmtp.send\n")
        ids = [m["Message-ID"] for _, m in self.received()]
        self.assertEqual(len(ids), 2)
        self.assertNotEqual(ids[0], ids[1])
        for value in ids:
            self.assertRegex(value, r"^<[^<>@\s]+@client\.test>$")

    def test_address_forms(self):
        # (from, to) as the script gives them -> envelope sender, recipients, shown names.
        cases = [
            ("\"Nightly Reports\" <reports@client.test>", "ops@sink.test",
             "reports@client.test", ["ops@sink.test"], "Nightly Reports"),
            ("Nightly Reports <reports@client.test>", "<ops@sink.test>",
             "reports@client.test", ["ops@sink.test"], "Nightly Reports"),
            ("reports@client.test", "\"Doe, John\" <john@sink.test>, jane@sink.test",
             "reports@client.test", ["john@sink.test", "jane@sink.test"], ""),
            ("<reports@client.test>", "\"O'Brien, \\\"Pat\\\"\" <pat@sink.test>",
             "reports@client.test", ["pat@sink.test"], ""),
        ]
        for sender, to, mail_from, rcpts, name in cases:
            with self.subTest(sender=sender, to=to):
                sink = self.start_sink()
                self.send("smtp.from %s\nsmtp.to %s\nsmtp.message x\nsmtp.send\n" % (sender, to),
                          sink=sink)
                [(envelope, message)] = self.received(sink)
                self.assertEqual(envelope["mail_from"], mail_from)
                self.assertEqual(envelope["rcpt_tos"], rcpts)
                self.assertEqual(message["From"].addresses[0].display_name, name)
                self.assertEqual([a.addr_spec for a in message["To"].addresses], rcpts)


class Attachments(MimeCase):
    def test_a_named_file_that_is_missing_fails_the_command(self):
        missing = self.path("out", "report.pdf")
        r = self.send("sys.logtime never\nsmtp.from a@client.test\nsmtp.to b@sink.test\n"
                      "smtp.message x\nsmtp.attachfile %s\nsmtp.send\n" % missing,
                      expect=EXIT_ERROR)
        self.assertIn("(E)[SMTP]Error Message: Unable to attach file %s: no such file" % missing,
                      r.log_lines())
        self.assertEqual(self.sink.messages(), [])


class Retries(MimeCase):
    def retry_script(self, change=""):
        return ("sys.setting errorlabelrepeats=3\n"
                "sys.onerrorgoto retry\n"
                "smtp.from a@client.test\n"
                "smtp.to ok@sink.test\n"
                "smtp.cc also@sink.test\n"
                "smtp.bcc nobody@sink.test\n"
                "smtp.subject Report\n"
                "smtp.message text\n"
                ":start\n"
                "smtp.send\n"
                "sys.goto done\n"
                ":retry\n" + change +
                "sys.goto start\n"
                ":done\n")

    def copies(self, sink):
        counts = {}
        for envelope, _ in self.received(sink):
            for rcpt in envelope["rcpt_tos"]:
                counts[rcpt] = counts.get(rcpt, 0) + 1
        return counts

    def test_an_unchanged_message_sent_again_goes_only_to_who_lacks_it(self):
        sink = self.start_sink(reject=["nobody@sink.test"])
        r = self.send(self.retry_script(), expect=EXIT_ERROR, sink=sink)
        self.assertEqual(self.copies(sink), {"ok@sink.test": 1, "also@sink.test": 1})
        self.assertIn("(I)[SMTP]RCPT to:<ok@sink.test> left out: it has accepted this message "
                      "already", r.log_lines())
        self.assertIn(b"Error: Mail server reported an error after sending "
                      b"RCPT to:<nobody@sink.test>: 550", r.stderr)

    def test_a_changed_message_starts_afresh(self):
        sink = self.start_sink(reject=["nobody@sink.test"])
        self.send(self.retry_script("smtp.subject Report, corrected\n"), expect=EXIT_ERROR,
                  sink=sink)
        # The first send and the one with the new subject; the third repeats the second.
        self.assertEqual(self.copies(sink), {"ok@sink.test": 2, "also@sink.test": 2})
        subjects = sorted({m["Subject"] for _, m in self.received(sink)})
        self.assertEqual(subjects, ["Report", "Report, corrected"])


if __name__ == "__main__":
    unittest.main()
