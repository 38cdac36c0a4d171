"""End-to-end runs of sys.copy and sys.move over large and moved sets: a cancelled copy leaves
the old target and the sources as they were, a move deletes its source only after the copy and
its folder reached the disk, and a plain copy waits on no disk."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from harness import ORVEX, EXIT_CANCEL, EXIT_OK, OrvexCase

BIG = 1 << 30  # sparse: it costs no disk, but takes the copy long enough to be interrupted


class LargeSets(OrvexCase):
    def test_ctrl_c_during_a_large_copy_keeps_the_old_target_and_the_sources(self):
        os.makedirs(self.path("in"))
        os.makedirs(self.path("out"))
        with open(self.path("in", "a.bin"), "wb") as f:
            f.truncate(BIG)
        self.write("in/b.bin", "second")
        self.write("out/a.bin", "old a")
        script = self.script("sys.destinationpath out/\nsys.copy in/*.bin\n")
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 20
            while not any(n.endswith(".part") for n in os.listdir(self.path("out"))):
                self.assertLess(time.monotonic(), deadline, "the copy never started")
                self.assertIsNone(proc.poll(), "the copy ended before it could be cancelled")
                time.sleep(0.002)
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=5)
        self.assertEqual(proc.returncode, EXIT_CANCEL)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.bin"])
        with open(self.path("out", "a.bin"), "rb") as f:
            self.assertEqual(f.read(), b"old a")
        self.assertEqual(os.path.getsize(self.path("in", "a.bin")), BIG)
        self.assertEqual(sorted(os.listdir(self.path("in"))), ["a.bin", "b.bin"])
        with open(script + ".log", "rb") as f:
            log = f.read()
        self.assertIn(b"(I)[SYS]Copying file in/a.bin to out/a.bin\r\n"
                      b"(E)[SYS]Error Message: Script Cancelled\r\n", log)


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class Durability(OrvexCase):
    def traced(self, script_text):
        script = self.script(script_text)
        trace = self.path("trace")
        env = dict(os.environ)
        # The leak checker of a sanitizer build cannot run under ptrace.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        r = subprocess.run(["strace", "-f", "-o", trace, "-e",
                            "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,unlink,"
                            "unlinkat",
                            ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60, env=env)
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        with open(trace) as f:
            calls = [re.sub(r"^\d+\s+", "", line) for line in f if " = 0" in line]
        return [c.split("(")[0] + ("(" + c.split("(")[1].split(",")[0] if "(" in c else "")
                for c in calls]

    def test_a_move_deletes_its_source_after_the_copy_and_its_folder_are_synced(self):
        self.write("in/a.txt", "data of a")
        os.makedirs(self.path("out"))
        calls = self.traced("sys.destinationpath out/\nsys.move in/a.txt\n")
        unlink = next(i for i, c in enumerate(calls) if "in/a.txt" in c and "unlink" in c)
        # A new target is linked in, an old one renamed over.
        placed = next(i for i, c in enumerate(calls) if c.startswith(("rename", "linkat")))
        syncs = [i for i, c in enumerate(calls) if c.startswith("fsync")]
        self.assertTrue(any(i < placed for i in syncs), calls)  # the file's data
        self.assertTrue(any(placed < i < unlink for i in syncs), calls)  # its folder
        with open(self.path("out", "a.txt")) as f:
            self.assertEqual(f.read(), "data of a")
        self.assertFalse(os.path.exists(self.path("in", "a.txt")))

    def test_a_plain_copy_waits_on_no_disk(self):
        self.write("in/a.txt", "data of a")
        self.write("out/a.txt", "old")
        calls = self.traced("sys.destinationpath out/\nsys.copy in/a.txt\n")
        self.assertFalse([c for c in calls if c.startswith(("fsync", "fdatasync"))], calls)
        with open(self.path("out", "a.txt")) as f:
            self.assertEqual(f.read(), "data of a")


if __name__ == "__main__":
    unittest.main()
