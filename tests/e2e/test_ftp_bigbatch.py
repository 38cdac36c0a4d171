"""A batch at the size cap of a name listing: 4 million short names fetched into a long local
path must fit in a bounded memory (the pending list holds the names, not their lines), and a
failure in it must end the run cleanly with its end lines."""

import os
import subprocess

from fakecase import PASSWORD, FakeFtpCase
from fakeftp import FakeFtpServer
from harness import EXIT_ERROR, ORVEX

NAMES = 4000000  # a multiple of 256


class BigBatchTest(FakeFtpCase):
    def test_four_million_names_into_a_long_local_path(self):
        server = FakeFtpServer()
        server.listing = b"".join(b"%02x\r\n" % i for i in range(256)) * (NAMES // 256)
        self.assertLess(len(server.listing), 16 * 1024 * 1024)
        local = "/nonexistent/" + "d" * 1000  # no file is made: the first get fails first
        script = self.script("\n".join([
            "ftp.remoteport %d" % server.port, "ftp.open 127.0.0.1", "ftp.username tester",
            "ftp.password " + PASSWORD, "ftp.localpath " + local, "ftp.mget /in/*", ""]))
        # The peak is read by /usr/bin/time (its child's ru_maxrss): a child forked from this
        # large test process would count the test's own pages from before its exec.
        peak = self.path("peak.txt")
        with server:
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, ORVEX, script],
                                  cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120)
        with open(peak) as f:
            peak_kib = int(f.read().split()[-1])
        with open(script + ".log", "rb") as f:
            log = f.read().decode("latin-1")
        self.assertEqual(server.errors, [])
        self.assertEqual(done.returncode, EXIT_ERROR, log[-2000:])
        self.assertIn("(I)[FTP]%d file(s) to process" % NAMES, log)
        # The first get is refused (550), unless a slow build kept the server waiting so long
        # that it hung up first; either way the run ends with its error and end lines.
        self.assertRegex(log, r"Error Message: (Last response from server reported an error: "
                              r"550|Unable to send request to server)")
        self.assertTrue(log.rstrip().endswith("-Ending"), log[-500:])
        self.assertLess(peak_kib, 256 * 1024, "peak resident KiB")


if __name__ == "__main__":
    import unittest
    unittest.main()
