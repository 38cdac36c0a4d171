"""End-to-end runs of the wait group: counted seconds with the progress panel, files that are
held open by another process until it closes them, weekdays and hours, and the failures."""

import os
import signal
import subprocess
import time
import unittest

from harness import ORVEX, EXIT_CANCEL, EXIT_ERROR, EXIT_OK, OrvexCase
from ttyrun import TtyRun

DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


class Waiting(OrvexCase):
    def start(self, text):
        script = self.script(text)
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc, script + ".log"

    def stop(self, proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=5)
        if proc.stderr:
            proc.stderr.close()

    def wait_for_log(self, log, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, "rb") as f:
                    if text in f.read():
                        return
            time.sleep(0.02)
        raise AssertionError("%r not logged" % text)

    def cancel(self, proc, log):
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, EXIT_CANCEL)
        with open(log, "rb") as f:
            self.assertIn(b"(E)[WAIT]Error Message: Script Cancelled\r\n", f.read())

    def still_waiting_after(self, proc, seconds):
        """The run has not ended after `seconds`: it is really waiting, not done."""
        try:
            proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return True
        return False


class DelaySeconds(Waiting):
    def test_two_seconds_move_the_progress_panel(self):
        script = self.script("wait.delayseconds 2\nsys.logtime\n")
        run = TtyRun([script], cwd=self.dir)
        try:
            self.assertEqual(run.wait(timeout=20), EXIT_OK)
            drawn = run.output()
        finally:
            run.close()
        self.assertIn(b"Waiting for 2 seconds", drawn)
        self.assertIn(b"] 50%", drawn)  # the bar after the first of two ticks
        with open(script + ".log", "rb") as f:
            log = f.read()
        self.assertIn(b"(I)[WAIT]Waiting for 2 seconds\r\n", log)
        self.assertIn(b" -Time\r\n", log)

    def test_zero_and_words_end_at_the_first_tick(self):
        r = self.run_script("wait.delayseconds 0\nwait.delayseconds soon\n")
        self.assertEqual(r.returncode, EXIT_OK)
        self.assertEqual(r.log.count(b"(I)[WAIT]Waiting for 0 seconds\r\n"), 2)

    def test_a_negative_count_waits_until_cancelled(self):
        proc, log = self.start("wait.delayseconds -1\n")
        self.wait_for_log(log, b"(I)[WAIT]Waiting for -1 seconds\r\n")
        self.assertTrue(self.still_waiting_after(proc, 1.5))
        self.cancel(proc, log)


class ForFile(Waiting):
    def test_a_file_held_open_by_another_process_is_waited_for_until_closed(self):
        os.makedirs(self.path("in"))
        holder = open(self.path("in", "arriving.dat"), "wb")
        try:
            holder.write(b"first half")
            holder.flush()
            proc, log = self.start("wait.forfile in/*.dat\nsys.logtime\n")
            self.wait_for_log(log, b"(I)[WAIT]Waiting for file(s) in/*.dat\r\n")
            self.assertTrue(self.still_waiting_after(proc, 2.5))
            holder.write(b" second half")
        finally:
            holder.close()
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, EXIT_OK)
        with open(log, "rb") as f:
            data = f.read()
        self.assertIn(b"(I)[WAIT]File(s) in/*.dat found\r\n(I)[SYS]", data)

    def test_a_file_that_is_there_ends_at_once(self):
        self.write("ready.txt", "x")
        r = self.run_script("wait.forfile ready.txt\n")
        self.assertEqual(r.returncode, EXIT_OK)
        self.assertIn(b"(I)[WAIT]Waiting for file(s) ready.txt\r\n"
                      b"(I)[WAIT]File(s) ready.txt found\r\n", r.log)

    def test_a_folder_alone_keeps_waiting_and_a_file_arriving_ends_it(self):
        os.makedirs(self.path("drop", "inner.csv"))
        proc, log = self.start("wait.forfile drop/*.csv\n")
        self.wait_for_log(log, b"Waiting for file(s) drop/*.csv")
        self.assertTrue(self.still_waiting_after(proc, 1.5))
        self.write("drop/data.csv", "a,b\n")
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, EXIT_OK)

    def test_a_missing_name_fails(self):
        r = self.run_script("wait.forfile\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)[WAIT]Error Message: Missing filename in forfile command.\r\n", r.log)


class Clock(Waiting):
    def test_today_in_any_case_ends_at_once_and_an_abbreviation_never(self):
        before = time.localtime().tm_wday
        r = self.run_script("wait.untildayofweek " + DAYS[before].swapcase() + "\nsys.logtime\n")
        if time.localtime().tm_wday != before:
            self.skipTest("midnight passed during the run")
        self.assertEqual(r.returncode, EXIT_OK)
        self.assertNotIn(b"Waiting for", r.log)
        proc, log = self.start("wait.untildayofweek " + DAYS[before][:3] + "\n")
        self.wait_for_log(log, b"(I)[WAIT]Waiting for " + DAYS[before][:3].encode() + b"\r\n")
        self.assertTrue(self.still_waiting_after(proc, 1.5))
        self.cancel(proc, log)

    def test_the_current_hour_ends_at_once_and_another_waits(self):
        now = time.localtime()
        r = self.run_script("wait.untilhour %d\nwait.untilday %d\n" % (now.tm_hour, now.tm_mday))
        if time.localtime().tm_hour != now.tm_hour:
            self.skipTest("the hour changed during the run")
        self.assertEqual(r.returncode, EXIT_OK)
        self.assertNotIn(b"Waiting for", r.log)
        proc, log = self.start("wait.untilhour 24\n")
        self.wait_for_log(log, b"(I)[WAIT]Waiting for hour 24\r\n")
        self.assertTrue(self.still_waiting_after(proc, 1.0))
        self.cancel(proc, log)

    def test_an_unknown_wait_fails(self):
        r = self.run_script("wait.forever\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)[WAIT]Error Message: Invalid Wait command: forever\r\n", r.log)


if __name__ == "__main__":
    unittest.main()
