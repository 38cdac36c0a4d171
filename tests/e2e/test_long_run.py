"""A long run holds steady: one script of 1,000 FTP downloads, 1,000 HTTP gets and 100 mails,
interleaved, against pyftpdlib, nginx and the SMTP sink on loopback. While it runs, the test reads
/proc/PID/fd and /proc/PID/status; after the first fifth of the run (the warm-up) the open
descriptors and the resident memory stay within a small bound of what they were then. The same
for 500 FTPS downloads, each a TLS data connection. Small files, so a run takes seconds; the
files arrive whole and every mail is delivered."""

import os
import subprocess
import threading
import time
import unittest

from ftpsservers import VsftpdTls
from ftpservers import Pyftpdlib
from harness import EXIT_OK, ORVEX, OrvexCase
from httpservers import Nginx
from smtpsink import Sink
from tlscerts import certificates, clean_environment

ROUNDS = 100  # each: 10 FTP downloads, 10 HTTP gets, 1 mail
FD_SLACK = 2  # a transfer's own sockets and file may be open at the moment of a sample
RSS_SLACK_KB = 2048  # a leak of 1 kB a transfer shows


def sample(pid):
    """(open descriptors, resident kB) of the process, or None once it is gone."""
    try:
        fds = len(os.listdir("/proc/%d/fd" % pid))
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return fds, int(line.split()[1])
    except (OSError, ValueError):
        return None
    return None


class SteadyRun(OrvexCase):
    def test_descriptors_and_memory_stay_flat_over_thousands_of_transfers(self):
        ftp = Pyftpdlib().start()
        self.addCleanup(ftp.stop)
        ftp.put_file("small.bin", os.urandom(2000))
        web = Nginx()
        web.start()
        self.addCleanup(web.stop)
        web.put_file("page.txt", "x" * 1500)
        sink = Sink(self.path("sink"))
        self.addCleanup(sink.stop)
        folder = self.path("in")
        os.makedirs(folder)
        lines = ["ftp.setting passive", "ftp.remoteport %d" % ftp.port, "ftp.open 127.0.0.1",
                 "ftp.username " + ftp.user, "ftp.password " + ftp.password, "ftp.binary",
                 "ftp.localpath " + folder, "http.localpath " + folder,
                 "smtp.server 127.0.0.1", "smtp.setting port=%d" % sink.port,
                 "smtp.domain test"]
        for n in range(ROUNDS):
            lines += ["ftp.get small.bin"] * 10
            lines += ["http.get %s" % web.url("page.txt")] * 10
            lines += ["smtp.from a@example.org", "smtp.to b@example.org",
                      "smtp.subject round %d" % n, "smtp.message text of round %d" % n,
                      "smtp.send"]
        lines += ["ftp.close", ""]
        samples = self.run_watched(lines)
        self.assertEqual(sorted(os.listdir(folder)), ["page.txt", "small.bin"])
        self.assertEqual(len(sink.messages()), ROUNDS)
        self.assert_flat(samples)

    def test_tls_data_connections_by_the_hundred_stay_flat_too(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("vsftpd logs in system users, which needs root")
        ftp = VsftpdTls()
        ftp.start()
        self.addCleanup(ftp.stop)
        ftp.put_file("small.bin", os.urandom(2000))
        folder = self.path("in")
        os.makedirs(folder)
        # Each download is a TLS data connection resuming the login's session.
        lines = ["ftp.setting passive", "ftp.setting tls", "ftp.setting cafile=" + certificates().ca,
                 "ftp.remoteport %d" % ftp.port, "ftp.open 127.0.0.1", "ftp.username " + ftp.user,
                 "ftp.password " + ftp.password, "ftp.binary", "ftp.localpath " + folder]
        lines += ["ftp.get small.bin"] * 500 + ["ftp.close", ""]
        samples = self.run_watched(lines, env=clean_environment())
        self.assertEqual(os.listdir(folder), ["small.bin"])
        self.assert_flat(samples)

    def run_watched(self, lines, env=None):
        """Runs the script, reading the process's descriptors and memory meanwhile."""
        script = self.script("\n".join(lines))
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        samples = []

        def watch():
            while proc.poll() is None:
                got = sample(proc.pid)
                if got:
                    samples.append(got)
                time.sleep(0.02)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            _, stderr = proc.communicate(timeout=300)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=5)
        watcher.join(10)
        self.assertEqual(proc.returncode, EXIT_OK, stderr)
        return samples

    def assert_flat(self, samples):
        self.assertGreater(len(samples), 20, "the run was too short to watch")
        warm = samples[len(samples) // 5]
        fds = [s[0] for s in samples[len(samples) // 5:]]
        rss = [s[1] for s in samples[len(samples) // 5:]]
        warm_fds = max(s[0] for s in samples[:len(samples) // 5 + 1])
        self.assertLessEqual(max(fds), warm_fds + FD_SLACK, (warm, max(fds)))
        # The sanitizer build holds freed memory back on purpose: its resident size says nothing.
        if "LSAN_OPTIONS" not in os.environ:
            self.assertLessEqual(max(rss), warm[1] + RSS_SLACK_KB,
                                 "resident memory grew from %d kB to %d kB" % (warm[1], max(rss)))


if __name__ == "__main__":
    unittest.main()
