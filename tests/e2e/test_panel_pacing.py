"""The panel's pace on a real terminal: a download from pyftpdlib stopped with SIGSTOP keeps its
counter on the screen of a tmux pane while the rate falls each second, and a 500-file mget from
pyftpdlib draws at most about ten frames a second, however fast the files go, and a value from
the environment shows masked on the panel of a tmux pane. Every wait has a deadline."""

import os
import re
import shutil
import signal
import time
import unittest

from ftpservers import Pyftpdlib
from harness import EXIT_OK, ORVEX
from test_ftp_timeouts import ThrottledPyftpdlib
from test_panel_tmux import PanelInTmux
from ttyrun import TtyRun

RATE = re.compile(r"(\d+(?:\.\d)?) (kbps|bps)")


def rate_of(line):
    found = RATE.search(line)
    if not found:
        return None
    value = float(found.group(1))
    return value * 1024 if found.group(2) == "kbps" else value


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (see .ci/packages.txt)")
class StalledTransfer(PanelInTmux):
    def test_a_stalled_download_shows_its_counter_and_a_falling_rate(self):
        ftp = ThrottledPyftpdlib().start()
        self.addCleanup(ftp.stop)
        self.addCleanup(lambda: ftp.server and os.kill(ftp.server.proc.pid, signal.SIGCONT))
        ftp.put_file("big.bin", os.urandom(4 * 1024 * 1024))
        os.makedirs(self.path("in"))
        self.start("sh -c '%s'" % self.job("\n".join([
            "sys.setting nettimeout=60", "ftp.setting passive", "ftp.remoteport %d" % ftp.port,
            "ftp.open 127.0.0.1", "ftp.username " + ftp.user, "ftp.password " + ftp.password,
            "ftp.binary", "ftp.localpath " + self.path("in"), "ftp.get big.bin", ""])))
        self.wait_for("kbps")
        time.sleep(1.2)  # a rate over more than the first second
        os.kill(ftp.server.proc.pid, signal.SIGSTOP)
        time.sleep(0.5)  # bytes already in flight are read
        samples = []
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            rows = [l for l in self.visible() if rate_of(l) is not None]
            if rows:
                samples.append((rows[0], rate_of(rows[0])))
            time.sleep(0.25)
        rates = [rate for _, rate in samples]
        self.assertTrue(rates, self.screen())
        # Without a byte arriving, each second's redraw shows the rate lower than before.
        changes = [b - a for a, b in zip(rates, rates[1:]) if b != a]
        self.assertGreaterEqual(len(changes), 3, samples)
        self.assertTrue(all(change < 0 for change in changes), samples)
        # The counter stays on the screen, standing still.
        counters = {re.sub(RATE, "", row).strip().split()[-1] for row, _ in samples}
        self.assertEqual(len(counters), 1, samples)
        self.assertRegex(counters.pop(), r"^[1-9]\d*$")


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (see .ci/packages.txt)")
class SecretOnThePanel(PanelInTmux):
    def test_an_environment_value_shows_masked_on_the_panel(self):
        token = "tok-panel-8086"
        self.script("sys.setting runstyle=hide\n"
                    'sys.runsync32 /bin/sh -c "sleep 3" --token=%1%\n', name="job.orx",
                    crlf=False)
        self.start("sh -c 'clear; ORVEX_1=%s %s job.orx; echo \"exit $?\"; sleep 60'"
                   % (token, ORVEX))
        lines = self.wait_for("--token=xxxxxxxx")
        self.assertFalse([l for l in lines if token in l], lines)
        lines = self.wait_for("exit 0")
        self.assertFalse([l for l in lines if token in l], lines)


class ManyFiles(unittest.TestCase):
    def setUp(self):
        self.ftp = Pyftpdlib().start()
        self.addCleanup(self.ftp.stop)
        for i in range(500):
            self.ftp.put_file("many/f%03d.txt" % i, b"x" * (100 + i))
        self.dir = self.ftp.scratch
        self.local = os.path.join(self.dir, "in")
        os.makedirs(self.local)

    def test_a_500_file_mget_draws_at_most_about_ten_frames_a_second(self):
        script = os.path.join(self.dir, "job.orx")
        with open(script, "w") as f:
            f.write("\r\n".join([
                "ftp.setting passive", "ftp.remoteport %d" % self.ftp.port, "ftp.open 127.0.0.1",
                "ftp.username " + self.ftp.user, "ftp.password " + self.ftp.password,
                "ftp.localpath " + self.local, "ftp.mget /many/", "ftp.close", ""]))
        started = time.monotonic()
        run = TtyRun([script], cwd=self.dir)
        try:
            self.assertEqual(run.wait(timeout=120), EXIT_OK)
        finally:
            run.close()
        seconds = time.monotonic() - started
        drawn = run.output()
        self.assertEqual(len(os.listdir(self.local)), 500)
        # Each frame rewrites the status line, which ends with an erase to the end of the line.
        frames = drawn.count(b" Retrieving ")
        allowed = 10 * seconds + 10
        self.assertLessEqual(frames, allowed, "%d frames in %.1f s" % (frames, seconds))
        per_second = len(drawn) / seconds
        self.assertLess(per_second, 10 * 600 + 2000, "%d bytes in %.1f s" % (len(drawn), seconds))
        self.assertGreater(frames, 0)


if __name__ == "__main__":
    unittest.main()
