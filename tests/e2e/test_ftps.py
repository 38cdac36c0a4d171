"""FTP over TLS against real servers with certificates the test makes: vsftpd requiring TLS on
logins and data and session reuse, capped at TLS 1.3 and at TLS 1.2, in passive and port mode
with many data connections in a row; implicit TLS; pure-ftpd with TLS required; a server that
refuses AUTH TLS; and a certificate that fails verification, which stops the login unsent."""

import hashlib
import os
import unittest

from ftpservers import Vsftpd
from ftpsservers import PureFtpdTls, VsftpdTls
from harness import EXIT_ERROR, EXIT_OK, OrvexCase
from tlscerts import certificates

DATA = os.urandom(3 * 1024 * 1024 + 11)
UPLOAD = os.urandom(2 * 1024 * 1024 + 5)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class FtpsCase(OrvexCase):
    def start(self, server):
        server.start()
        self.addCleanup(server.stop)
        server.put_file("down.bin", DATA)
        server.put_file("notes.txt", b"line one\nline two\n")
        return server

    def run_ftp(self, server, settings, body, expect=EXIT_OK):
        text = "\n".join(["sys.setting loglevel=6"] +
                         ["ftp.setting %s" % s for s in settings] +
                         ["ftp.remoteport %d" % server.port, "ftp.open 127.0.0.1",
                          "ftp.username %s" % server.user, "ftp.password %s" % server.password,
                          body.strip("\n"), "ftp.close", ""])
        result = self.run_orvex([self.script(text)], timeout=90)
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, expect, log[-4000:])
        return result, log

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()


class VsftpdTlsTest(FtpsCase):
    # Seven data connections in a row: downloads, listings, an upload and its download back.
    BODY = """ftp.binary
ftp.localpath %(d)s
ftp.get down.bin
ftp.localpath %(d)s/listing.txt
ftp.list
ftp.remotepath up.bin
ftp.put %(d)s/up.bin
ftp.remotepath .
ftp.localpath %(d)s/back
ftp.get up.bin
ftp.get notes.txt
ftp.localpath %(d)s/names.txt
ftp.ls
ftp.localpath %(d)s/back
ftp.get down.bin
"""

    def run_version(self, version):
        for mode in ("passive", "port"):
            with self.subTest(version=version, mode=mode):
                server = self.start(VsftpdTls(version=version))
                folder = self.path(version + mode)
                os.makedirs(os.path.join(folder, "back"))
                with open(os.path.join(folder, "up.bin"), "wb") as f:
                    f.write(UPLOAD)
                _, log = self.run_ftp(server, ["tls", "cafile=" + certificates().ca, mode],
                                      self.BODY % {"d": folder})
                self.assertEqual(sha(self.read(folder, "down.bin")), sha(DATA))
                self.assertEqual(sha(self.read(folder, "back", "up.bin")), sha(UPLOAD))
                self.assertEqual(sha(self.read(folder, "back", "down.bin")), sha(DATA))
                self.assertIn(b"down.bin", self.read(folder, "listing.txt"))
                self.assertEqual(self.read(folder, "back", "notes.txt"),
                                 b"line one\nline two\n")
                with open(server.path("up.bin"), "rb") as f:
                    self.assertEqual(sha(f.read()), sha(UPLOAD))
                sent = [l[len("(S)[FTP]"):] for l in log.splitlines() if l.startswith("(S)[FTP]")]
                self.assertEqual(sent[:4], ["AUTH TLS", "PBSZ 0", "PROT P",
                                            "USER " + server.user])
                server_log = server.log_text()
                self.assertIn(version, server_log)
                # Every data connection resumed the control connection's session.
                data_sessions = [l for l in server_log.splitlines() if "SSL version" in l]
                self.assertGreaterEqual(len(data_sessions), 8, server_log[-3000:])
                self.assertTrue(all("reused" in l for l in data_sessions[1:]), data_sessions)
                # A reply, not any "426" (process ids in the log's lines may hold one).
                self.assertNotRegex(server_log, r'"426[ -]')

    def test_tls13_in_passive_and_port_mode(self):
        self.run_version("TLSv1.3")

    def test_tls12_in_passive_and_port_mode(self):
        self.run_version("TLSv1.2")

    def test_implicit_tls(self):
        server = self.start(VsftpdTls(implicit=True))
        _, log = self.run_ftp(server, ["implicittls", "cafile=" + certificates().ca],
                              "ftp.binary\nftp.localpath %s\nftp.get down.bin\n" % self.dir)
        self.assertEqual(sha(self.read("down.bin")), sha(DATA))
        self.assertNotIn("AUTH TLS", log)
        self.assertIn("(S)[FTP]PBSZ 0", log)

    def test_insecure_warns_naming_the_host_on_every_connection(self):
        server = self.start(VsftpdTls(certificate=certificates().selfsigned))
        _, log = self.run_ftp(server, ["tls", "insecure=yes"],
                              "ftp.binary\nftp.localpath %s\nftp.get down.bin\n"
                              "ftp.get notes.txt\n" % self.dir)
        self.assertEqual(sha(self.read("down.bin")), sha(DATA))
        warnings = [l for l in log.splitlines() if "127.0.0.1 is not verified" in l]
        self.assertEqual(len(warnings), 3, log[-3000:])  # the login and two data connections

    def test_a_refused_certificate_stops_the_login_unsent(self):
        server = self.start(VsftpdTls(certificate=certificates().expired))
        result, log = self.run_ftp(server, ["tls", "cafile=" + certificates().ca],
                                   "ftp.get down.bin\n", expect=EXIT_ERROR)
        self.assertIn("TLS with 127.0.0.1 failed: certificate has expired",
                      result.stderr.decode("latin-1"))
        self.assertNotIn('"USER', server.log_text())
        self.assertNotIn("(S)[FTP]USER", log)
        self.assertFalse(os.path.exists(self.path("down.bin")))


class PureFtpdTlsTest(FtpsCase):
    def test_tls_required_on_control_and_data(self):
        for mode in ("passive", "port"):
            with self.subTest(mode=mode):
                server = self.start(PureFtpdTls())
                folder = self.path(mode)
                os.makedirs(folder)
                with open(os.path.join(folder, "up.bin"), "wb") as f:
                    f.write(UPLOAD)
                self.run_ftp(server, ["tls", "cafile=" + certificates().ca, mode],
                             "ftp.binary\nftp.localpath %(d)s\nftp.get down.bin\n"
                             "ftp.localpath %(d)s/listing.txt\nftp.list\n"
                             "ftp.remotepath up.bin\nftp.put %(d)s/up.bin\nftp.remotepath .\n"
                             "ftp.get notes.txt\n" % {"d": folder})
                self.assertEqual(sha(self.read(mode, "down.bin")), sha(DATA))
                with open(server.path("up.bin"), "rb") as f:
                    self.assertEqual(sha(f.read()), sha(UPLOAD))


class RefusedAuthTest(FtpsCase):
    def test_a_server_without_tls_fails_open_and_hears_no_login(self):
        server = self.start(Vsftpd())  # plain: it answers AUTH TLS with an error
        result, log = self.run_ftp(server, ["tls"], "ftp.get down.bin\n", expect=EXIT_ERROR)
        self.assertIn("refused AUTH TLS", result.stderr.decode("latin-1"))
        sent = [l for l in log.splitlines() if l.startswith("(S)[FTP]")]
        self.assertEqual(sent, ["(S)[FTP]AUTH TLS"])
        with open(os.path.join(server.scratch, "vsftpd.log"), encoding="latin-1") as f:
            server_log = f.read()
        self.assertNotIn('"USER', server_log)
        self.assertNotIn(server.password, server_log)


if __name__ == "__main__":
    unittest.main()
