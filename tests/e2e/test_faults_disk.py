"""A disk that fills while a run writes to it: an FTP download, an HTTP download, a sys.copy and
a sys.move onto a small tmpfs the test mounts (and unmounts in its cleanup), and a log whose disk
fills in the middle of the run. Each transfer ends with exit 700 and a clear error, leaves no
part file and no half-written target behind, keeps a file it was to replace as it was, and
deletes no source; the log warns once and the run goes on."""

import os
import unittest

from ftpservers import Pyftpdlib
from harness import EXIT_ERROR, EXIT_OK, OrvexCase
from httpservers import Nginx

BIG = 1 << 20  # four times the disk
DISK = "256k"


class FullDisk(OrvexCase):
    def setUp(self):
        super().setUp()
        self.disk = self.mount_tmpfs("disk", DISK)
        self.old = b"the old file, kept whole"
        self.data = os.urandom(BIG)

    def assert_failed_whole(self, result, names=("big.bin",)):
        """Exit 700 with the disk named as the cause, and on the disk only the old file."""
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_ERROR, log[-3000:])
        self.assertRegex(log, r"\(E\)\[\w+\]Error Message: ")
        self.assertRegex(log, r"The disk is full|No space left on device")
        self.assertEqual(sorted(os.listdir(self.disk)), sorted(names))
        with open(os.path.join(self.disk, names[0]), "rb") as f:
            self.assertEqual(f.read(), self.old)
        return log


class Downloads(FullDisk):
    def test_an_ftp_download_and_a_move_keep_the_old_file_and_the_remote_one(self):
        ftp = Pyftpdlib().start()
        self.addCleanup(ftp.stop)
        ftp.put_file("big.bin", self.data)
        for command in ("get", "mgetd"):
            with self.subTest(command=command):
                self.write("disk/big.bin", self.old)
                result = self.run_script(
                    "sys.setting loglevel=6\nftp.setting passive\nftp.remoteport %d\n"
                    "ftp.open 127.0.0.1\nftp.username %s\nftp.password %s\nftp.binary\n"
                    "ftp.localpath %s\nftp.%s big.bin\nftp.close\n"
                    % (ftp.port, ftp.user, ftp.password, self.disk, command))
                self.assert_failed_whole(result)
                with open(ftp.path("big.bin"), "rb") as f:
                    self.assertEqual(f.read(), self.data, "the server's file was deleted")

    def test_an_http_download_keeps_the_old_file(self):
        with Nginx() as web:
            web.put_file("big.bin", self.data)
            self.write("disk/big.bin", self.old)
            result = self.run_script("http.localpath %s\nhttp.get %s\n"
                                     % (self.disk, web.url("big.bin")))
            self.assert_failed_whole(result)


class Copies(FullDisk):
    def test_a_copy_and_a_move_keep_the_old_target_and_the_source(self):
        source = self.write("in/big.bin", self.data)
        for command in ("copy", "move"):
            with self.subTest(command=command):
                self.write("disk/big.bin", self.old)
                result = self.run_script("sys.setting loglevel=6\nsys.destinationpath %s/\n"
                                         "sys.%s in/big.bin\n" % (self.disk, command))
                self.assert_failed_whole(result)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), self.data, "the source was lost")


class LogFillsUp(FullDisk):
    def test_a_log_whose_disk_fills_during_the_run_warns_once_and_the_run_goes_on(self):
        # Room for the first lines only; the rest of the run writes far more than that.
        with open(os.path.join(self.disk, "fill"), "wb") as f:
            f.write(b"\0" * (256 * 1024 - 8 * 1024))
        log = os.path.join(self.disk, "run.log")
        lines = "".join("sys.logtime line %d of the run\n" % n for n in range(3000))
        path = self.script("sys.setting loglevel=6\n" + lines +
                           "sys.runsync32 /bin/sh -c \"echo ran > ran.txt\"\n")
        result = self.run_orvex([path, "-L:" + log], log=log)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         "Warning: the log %s could not be written: The disk is full (No space "
                         "left on device); "
                         "the run goes on without it\n" % log)
        self.assertTrue(os.path.exists(self.path("ran.txt")))
        # What reached the disk is whole lines.
        self.assertTrue(result.log.startswith(b"(I)Orvex "), result.log[:200])
        self.assertTrue(result.log.endswith(b"\r\n"), result.log[-200:])


if __name__ == "__main__":
    unittest.main()
