"""The FTP end-to-end cases, run by test_ftp_vsftpd, test_ftp_pureftpd and test_ftp_pyftpdlib
against their real server in port mode and in passive mode. Each case starts a fresh server
with its own home folder, runs build/orvex on a script and checks files byte for byte."""

import ftplib
import hashlib
import os

from harness import EXIT_ERROR, EXIT_OK, OrvexCase

MODES = ("port", "passive")


def sha(data):
    return hashlib.sha256(data).hexdigest()


class FtpServerCase(OrvexCase):
    """The fixture of the cases below; SERVER names the ftpservers class."""

    SERVER = None

    def setUp(self):
        super().setUp()
        self.ftp = self.SERVER().start()
        self.addCleanup(self.ftp.stop)

    def login(self, mode, password=None):
        return "\n".join([
            "sys.setting loglevel=6",
            "ftp.setting %s" % mode,
            "ftp.remoteport %d" % self.ftp.port,
            "ftp.open 127.0.0.1",
            "ftp.username %s" % self.ftp.user,
            "ftp.password %s" % (password or self.ftp.password),
            ""])

    def run_ftp(self, mode, body, expect=EXIT_OK, name="job.orx"):
        text = self.login(mode) + body.strip("\n") + "\nftp.close\n"
        result = self.run_orvex([self.script(text, name=name)], timeout=60)
        log = "\n".join(result.log_lines())
        if result.returncode != expect:
            self.fail("exit %d, expected %d\n--- log\n%s\n--- server\n%s" % (
                result.returncode, expect, log[-4000:], self.ftp.server_log()[-2000:]))
        self.assertNotIn(self.ftp.password, log)
        return log

    def local(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def remote(self, name):
        with open(self.ftp.path(name), "rb") as f:
            return f.read()

    def fresh(self, mode):
        """A local folder per mode, so the two passes of a case do not see each other."""
        folder = self.path(mode)
        os.makedirs(folder, exist_ok=True)
        return folder


class FtpLoginCases(FtpServerCase):
    """Mixed into one test class per server, apart from the others: a server may take its time
    over a failed login."""

    def test_login_failure_and_masked_password(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                text = self.login(mode, password="wrong-" + self.ftp.password[3:])
                result = self.run_orvex([self.script(text)], timeout=60)
                self.assertEqual(result.returncode, EXIT_ERROR)
                log = "\n".join(result.log_lines())
                self.assertIn("(E)[FTP]Error Message: Last response from server reported an "
                              "error: 530", log)
                self.assertIn("(S)[FTP]PASS xxxxxxxx", log)
                self.assertIn("(C)[FTP]password xxxxxxxx", log)
                self.assertNotIn("wrong-", log)


class FtpServerCases(FtpServerCase):
    """Mixed into one test class per server."""

    # --- single files

    def test_binary_both_ways_byte_for_byte(self):
        data = os.urandom(3 * 1024 * 1024 + 12345)
        self.ftp.put_file("down.bin", data)
        self.ftp.put_file("empty.bin", b"")
        tail = os.urandom(70000)
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                up = os.path.join(folder, "up.bin")
                with open(up, "wb") as f:
                    f.write(data)
                with open(os.path.join(folder, "tail.bin"), "wb") as f:
                    f.write(tail)
                log = self.run_ftp(mode, """
ftp.binary
ftp.localpath %(d)s
ftp.get down.bin
ftp.get empty.bin
ftp.remotepath up-%(m)s.bin
ftp.put %(d)s/up.bin
ftp.append %(d)s/tail.bin
""" % {"d": folder, "m": mode})
                self.assertEqual(sha(self.local(mode + "/down.bin")), sha(data))
                self.assertEqual(self.local(mode + "/empty.bin"), b"")
                self.assertEqual(sha(self.remote("up-%s.bin" % mode)), sha(data + tail))
                self.assertIn("(S)[FTP]%s" % ("PASV" if mode == "passive" else "PORT 127,0,0,1,"),
                              log)

    def test_ascii_text_round_trip(self):
        text = b"".join(b"line %d of the report\r\n" % i for i in range(20000))
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                with open(os.path.join(folder, "report.txt"), "wb") as f:
                    f.write(text)
                log = self.run_ftp(mode, """
ftp.ascii
ftp.remotepath report-%(m)s.txt
ftp.put %(d)s/report.txt
ftp.localpath %(d)s/back.txt
ftp.get report-%(m)s.txt
""" % {"d": folder, "m": mode})
                self.assertIn("(S)[FTP]TYPE A", log)
                self.assertEqual(sha(self.local(mode + "/back.txt")), sha(text))

    def raw_ascii(self, verb, name, data=None):
        """What the server sends for RETR, or stores for STOR, in ascii, seen by a plain client
        that converts nothing: the reference for Orvex's ascii transfers."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp.port, timeout=30)
        try:
            ftp.login(self.ftp.user, self.ftp.password)
            ftp.sendcmd("TYPE A")
            conn = ftp.transfercmd("%s %s" % (verb, name))
            received = b""
            with conn:
                if data is None:
                    while True:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        received += chunk
                else:
                    conn.sendall(data)
            ftp.voidresp()
            ftp.quit()
        finally:
            ftp.close()
        return received

    def test_ascii_transfers_convert_no_line_ends(self):
        # LF, CR LF and a lone CR: whatever the server makes of them, Orvex adds nothing.
        text = b"".join(b"unix %d\ncrlf %d\r\nlone %d\r" % (i, i, i) for i in range(3000)) + b"end"
        self.ftp.put_file("text.txt", text)
        sent = self.raw_ascii("RETR", "text.txt")
        self.raw_ascii("STOR", "reference.txt", text)
        stored = self.remote("reference.txt")
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                with open(os.path.join(folder, "up.txt"), "wb") as f:
                    f.write(text)
                self.run_ftp(mode, """
ftp.ascii
ftp.localpath %(d)s
ftp.get text.txt
ftp.remotepath up-%(m)s.txt
ftp.put %(d)s/up.txt
""" % {"d": folder, "m": mode})
                self.assertEqual(sha(self.local(mode + "/text.txt")), sha(sent))
                self.assertEqual(sha(self.remote("up-%s.txt" % mode)), sha(stored))

    def test_listings_in_ascii_with_the_type_restored(self):
        self.ftp.put_file("pub/alpha.txt", b"a")
        self.ftp.put_file("pub/beta.txt", b"b")
        data = os.urandom(200000)
        self.ftp.put_file("data.bin", data)
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                log = self.run_ftp(mode, """
ftp.binary
ftp.localpath %(d)s/list.txt
ftp.list /pub
ftp.localpath %(d)s/names.txt
ftp.ls /pub
ftp.localpath %(d)s
ftp.get data.bin
""" % {"d": folder})
                listing = self.local(mode + "/list.txt")
                names = self.local(mode + "/names.txt")
                for name in (b"alpha.txt", b"beta.txt"):
                    self.assertIn(name, listing)
                    self.assertIn(name, names)
                self.assertLess(len(names), len(listing))
                order = [l for l in log.splitlines() if l.startswith("(S)[FTP]TYPE")
                         or l.startswith("(S)[FTP]LIST") or l.startswith("(S)[FTP]NLST")]
                self.assertEqual(order, ["(S)[FTP]TYPE I", "(S)[FTP]TYPE A", "(S)[FTP]LIST /pub",
                                         "(S)[FTP]TYPE I", "(S)[FTP]TYPE A", "(S)[FTP]NLST /pub",
                                         "(S)[FTP]TYPE I"])
                self.assertEqual(sha(self.local(mode + "/data.bin")), sha(data))

    def test_directories_rename_delete_and_quote(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                self.ftp.put_file("old-%s.txt" % mode, b"renamed")
                self.ftp.put_file("gone-%s.txt" % mode, b"x")
                self.ftp.make_dir("drop-%s" % mode)
                self.run_ftp(mode, """
ftp.makedir made-%(m)s
ftp.cd made-%(m)s
ftp.cd /
ftp.removedir drop-%(m)s
ftp.remotepath new-%(m)s.txt
ftp.rename old-%(m)s.txt
ftp.delete gone-%(m)s.txt
ftp.quote NOOP
""" % {"m": mode})
                self.assertTrue(os.path.isdir(self.ftp.path("made-" + mode)))
                self.assertFalse(os.path.exists(self.ftp.path("drop-" + mode)))
                self.assertEqual(self.remote("new-%s.txt" % mode), b"renamed")
                self.assertFalse(os.path.exists(self.ftp.path("old-%s.txt" % mode)))
                self.assertFalse(os.path.exists(self.ftp.path("gone-%s.txt" % mode)))

    def test_getcannotfail_skips_a_missing_file(self):
        self.ftp.put_file("there.txt", b"present")
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                log = self.run_ftp(mode, """
ftp.setting getcannotfail
ftp.localpath %(d)s
ftp.get missing.txt
ftp.get there.txt
""" % {"d": folder})
                self.assertEqual(self.local(mode + "/there.txt"), b"present")
                self.assertFalse(os.path.exists(os.path.join(folder, "missing.txt")))
                self.assertIn("(R)[FTP]550", log)
                # The channel prepared for the skipped file serves the next one.
                channel = "PASV" if mode == "passive" else "PORT"
                sent = [l.split(" ")[0] for l in log.splitlines()
                        if l.startswith(("(S)[FTP]PORT", "(S)[FTP]PASV", "(S)[FTP]RETR"))]
                self.assertEqual(sent, ["(S)[FTP]" + channel, "(S)[FTP]RETR", "(S)[FTP]RETR"])
                log = self.run_ftp(mode, """
ftp.localpath %(d)s
ftp.get missing.txt
""" % {"d": folder}, expect=EXIT_ERROR, name="fails.orx")
                self.assertIn("Error Message: Last response from server reported an error: 550",
                              log)
                self.assertFalse(os.path.exists(os.path.join(folder, "missing.txt")))

    def test_error_label_takes_over_an_ftp_failure(self):
        self.ftp.put_file("there.txt", b"present")
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                self.run_ftp(mode, """
sys.onerrorgoto recover
ftp.localpath %(d)s
ftp.get missing.txt
sys.goto done
:recover
ftp.get there.txt
:done
""" % {"d": folder})
                self.assertEqual(self.local(mode + "/there.txt"), b"present")

    def test_error_label_after_a_download_cut_short_mid_batch(self):
        # The local file of the second download cannot be made while the server sends it; the
        # server's late answer to that RETR must not end the commands that follow the label.
        big = os.urandom(4 * 1024 * 1024)
        for name in ("a.bin", "b.bin", "c.bin"):
            self.ftp.put_file("cut/" + name, big)
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                os.symlink("/nonexistent/folder/x", os.path.join(folder, "b.bin"))
                log = self.run_ftp(mode, """
sys.onerrorgoto recover
ftp.binary
ftp.localpath %(d)s
ftp.mget /cut/
sys.goto done
:recover
ftp.cd /cut
ftp.localpath %(d)s/again.bin
ftp.get c.bin
ftp.makedir up-%(m)s
ftp.remotepath up-%(m)s/again.bin
ftp.put %(d)s/again.bin
:done
""" % {"d": folder, "m": mode})
                self.assertIn("Unable to create local file %s/b.bin" % folder, log)
                self.assertFalse(os.path.exists(os.path.join(folder, "c.bin")))
                self.assertEqual(sha(self.local(mode + "/again.bin")), sha(big))
                self.assertEqual(sha(self.remote("cut/up-%s/again.bin" % mode)), sha(big))



class FtpSetCases(FtpServerCase):
    """Mixed into one test class per server, beside FtpServerCases: sets of files."""

    def put_pub(self, prefix):
        files = {"a.txt": b"alpha", "b.txt": b"beta" * 1000, "c.log": b"log"}
        for name, data in files.items():
            self.ftp.put_file("%s/%s" % (prefix, name), data)
        return files

    def test_binary_again_after_a_failed_listing_taken_over_by_the_error_label(self):
        # pyftpdlib and pure-ftpd refuse the listing of a missing folder (vsftpd lists nothing);
        # its wrapper's "ftp.binary" is dropped, yet the get must not run in ascii.
        data = b"line one\nline two\r\n\x00\xff\n"
        self.ftp.put_file("x.bin", data)
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                self.run_ftp(mode, """
sys.onerrorgoto after
ftp.binary
ftp.localpath %s
ftp.mget /missing/*
:after
ftp.localpath %s
ftp.get x.bin
""" % (folder, folder))
                self.assertEqual(self.local(mode + "/x.bin"), data)

    def test_mget_of_a_relative_folder_fetches_from_that_folder(self):
        # Some servers answer "NLST sub/" with bare names; the files are in sub/ all the same.
        self.ftp.put_file("a.csv", b"top level, not wanted")
        self.ftp.put_file("sub/a.csv", b"from sub")
        self.ftp.put_file("sub/b.csv", b"also from sub")
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                log = self.run_ftp(mode, "ftp.localpath %s\nftp.mget sub/\n" % folder)
                self.assertEqual(self.local(mode + "/a.csv"), b"from sub")
                self.assertEqual(self.local(mode + "/b.csv"), b"also from sub")
                self.assertIn("(I)[FTP]2 file(s) to process", log)

    def test_mget_mgetc_mgetd(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                files = self.put_pub("pub-" + mode)
                folder = self.fresh(mode)
                with open(os.path.join(folder, "a.txt"), "wb") as f:
                    f.write(b"kept locally")
                log = self.run_ftp(mode, """
ftp.binary
ftp.localpath %(d)s
ftp.pattern *.txt
ftp.mgetc /pub-%(m)s/
""" % {"d": folder, "m": mode})
                self.assertEqual(self.local(mode + "/a.txt"), b"kept locally")
                self.assertEqual(self.local(mode + "/b.txt"), files["b.txt"])
                self.assertFalse(os.path.exists(os.path.join(folder, "c.log")))
                # Counted after the pattern lists and the files already here.
                self.assertIn("(I)[FTP]1 file(s) to process", log)
                os.remove(os.path.join(folder, "b.txt"))
                self.run_ftp(mode, """
ftp.localpath %(d)s
ftp.mget /pub-%(m)s/
""" % {"d": folder, "m": mode}, name="all.orx")
                for name, data in files.items():
                    self.assertEqual(self.local("%s/%s" % (mode, name)), data)
                moved = self.fresh(mode + "-moved")
                self.run_ftp(mode, """
ftp.localpath %(d)s
ftp.notpattern *.log
ftp.mgetd /pub-%(m)s/
ftp.get /pub-%(m)s/c.log
""" % {"d": moved, "m": mode}, name="move.orx")
                self.assertEqual(sorted(os.listdir(moved)), ["a.txt", "b.txt", "c.log"])
                self.assertEqual(sorted(os.listdir(self.ftp.path("pub-" + mode))), ["c.log"])

    def test_mput_mputc_mputd(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                folder = self.fresh(mode)
                files = {"a.txt": b"one", "b.txt": os.urandom(300000), "c.log": b"three"}
                for name, data in files.items():
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                os.mkdir(os.path.join(folder, "sub.txt"))  # a directory is never sent
                self.ftp.make_dir("in-" + mode)
                self.ftp.put_file("in-%s/a.txt" % mode, b"already there")
                self.run_ftp(mode, """
ftp.binary
ftp.remotepath /in-%(m)s/
ftp.mputc %(d)s/*.txt
""" % {"d": folder, "m": mode})
                self.assertEqual(self.remote("in-%s/a.txt" % mode), b"already there")
                self.assertEqual(self.remote("in-%s/b.txt" % mode), files["b.txt"])
                self.assertFalse(os.path.exists(self.ftp.path("in-%s/c.log" % mode)))
                self.run_ftp(mode, """
ftp.binary
ftp.remotepath /in-%(m)s/
ftp.mput %(d)s/*
""" % {"d": folder, "m": mode}, name="all.orx")
                for name, data in files.items():
                    self.assertEqual(self.remote("in-%s/%s" % (mode, name)), data)
                # A name holding a wildcard character must take no other file with it.
                with open(os.path.join(folder, "x*.dat"), "wb") as f:
                    f.write(b"star")
                with open(os.path.join(folder, "xkeep.dat"), "wb") as f:
                    f.write(b"keep")
                self.run_ftp(mode, """
ftp.binary
ftp.remotepath /in-%(m)s/
ftp.pattern *.log,x*.dat
ftp.notpattern xkeep*
ftp.mputd %(d)s/*
ftp.pattern
ftp.notpattern
""" % {"d": folder, "m": mode}, name="move.orx")
                self.assertFalse(os.path.exists(os.path.join(folder, "c.log")))
                self.assertFalse(os.path.exists(os.path.join(folder, "x*.dat")))
                self.assertTrue(os.path.exists(os.path.join(folder, "xkeep.dat")))
                self.assertTrue(os.path.exists(os.path.join(folder, "a.txt")))
                self.assertEqual(self.remote("in-%s/x*.dat" % mode), b"star")

    def test_ftp_and_sys_pattern_lists_stay_apart(self):
        # Each group narrows only its own sets; the sys lists reach the ftp group's work only
        # through the sys.erase that mputd runs after each upload.
        self.ftp.put_file("mix/a.csv", b"A")
        self.ftp.put_file("mix/b.txt", b"B")
        folder = self.fresh("mix")
        out = self.fresh("mix-out")
        os.mkdir(os.path.join(folder, "copy"))
        for name in ("s1.csv", "s2.csv", "s3.log"):
            with open(os.path.join(out, name), "wb") as f:
                f.write(name.encode())
        self.run_ftp("passive", """
sys.pattern *.txt
sys.notpattern s2*
ftp.pattern *.csv
ftp.binary
ftp.localpath %(d)s
ftp.mget /mix/
sys.destinationpath %(d)s/copy/
sys.copy %(d)s/*
ftp.remotepath /mix/
ftp.pattern s*
ftp.notpattern *.log
ftp.mputd %(o)s/*
sys.pattern
ftp.mputd %(o)s/*
""" % {"d": folder, "o": out})
        self.assertEqual(sorted(os.listdir(folder)), ["a.csv", "copy"])
        self.assertEqual(os.listdir(os.path.join(folder, "copy")), [])  # sys.pattern *.txt
        # The first mputd sends s1 and s2; sys.pattern *.txt keeps both from being erased.
        # The second erases s1; s2 stays, left out by sys.notpattern.
        self.assertEqual(sorted(os.listdir(out)), ["s2.csv", "s3.log"])
        self.assertEqual(sorted(os.listdir(self.ftp.path("mix"))),
                         ["a.csv", "b.txt", "s1.csv", "s2.csv"])

    def test_mdelete_with_pattern_lists(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                self.put_pub("del-" + mode)
                self.ftp.put_file("del-%s/old.txt" % mode, b"old")
                self.run_ftp(mode, """
ftp.pattern *.txt,*.log
ftp.notpattern old*
ftp.mdelete /del-%(m)s/
""" % {"m": mode})
                self.assertEqual(os.listdir(self.ftp.path("del-" + mode)), ["old.txt"])
