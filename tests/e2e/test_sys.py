"""End-to-end runs of the sys group: the error label and its repeat count, labels, file sets
with pattern lists, programs started without a shell, time stamps, settings, hide and the
sound played through ALSA's file plugin."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest
import wave

from harness import ORVEX, EXIT_CANCEL, EXIT_ERROR, EXIT_OK, OrvexCase
from ttyrun import TtyRun


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is no longer running.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for_file(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return
        time.sleep(0.02)
    raise AssertionError("%s did not appear" % path)


class ErrorLabel(OrvexCase):
    def test_three_failures_continue_at_the_label_and_the_fourth_ends_with_700(self):
        r = self.run_script("sys.onerrorgoto retry\n"
                            ":retry\n"
                            "sys.logtime\n"
                            "sys.run orvex-no-such-program\n"
                            "sys.logtime never\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        log = r.log.decode("latin-1")
        text = "(E)[SYS]Error Message: Could not execute orvex-no-such-program, Error: File not found"
        self.assertEqual(log.count(text + "\r\n"), 4)
        self.assertEqual(log.count("(I)[SYS]Script focus shifted to label: retry\r\n"), 3)
        self.assertEqual(log.count(" -Time\r\n"), 4)
        self.assertEqual(r.stderr.count(b"Error: Could not execute"), 1)

    def test_the_label_line_is_the_only_pending_line_after_a_takeover(self):
        r = self.run_script("sys.setting loglevel=6\n"
                            "sys.onerrorgoto done\n"
                            "sys.goto nowhere\n"
                            ":done\n"
                            "sys.logtime\n")
        self.assertEqual(r.returncode, EXIT_OK)
        lines = self.body(r)
        at = lines.index("(E)[SYS]Error Message: Unable to find script label: nowhere")
        after = lines[at + 1:]
        self.assertEqual(after[0], "(D)Setting first mp_List node: sys.goto done")
        self.assertIn("(C)[SYS]goto done", after)
        # The error text was emptied: no further error line follows.
        self.assertFalse([l for l in after if "Error Message" in l])

    def test_errorlabelrepeats_0_takes_over_without_limit(self):
        # The helper fails (it does not exist) until the fifth attempt creates it.
        counter = ("n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count; "
                   "[ $n -lt 5 ] || { printf \"#!/bin/sh\\n\" > ok.sh; chmod +x ok.sh; }")
        r = self.run_script("sys.setting errorlabelrepeats=0\n"
                            "sys.onerrorgoto again\n"
                            ":again\n"
                            "sys.runsync32 sh -c '" + counter + "'\n"
                            "sys.run ./ok.sh\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        self.assertEqual(r.log.count(b"Script focus shifted to label: again"), 4)
        with open(self.path("count")) as f:
            self.assertEqual(f.read().strip(), "5")

    def test_repeat_setting_values(self):
        for value, takeovers in (("1", 1), ("-4", 3), ("2", 2)):
            with self.subTest(value=value):
                r = self.run_script("sys.setting errorlabelrepeats=" + value + "\n"
                                    "sys.onerrorgoto l\n:l\nwait.nothing\n")
                self.assertEqual(r.returncode, EXIT_ERROR)
                self.assertEqual(r.log.count(b"Script focus shifted to label: l"), takeovers)

    def test_a_missing_label_fails_and_a_missing_error_label_fails_again(self):
        r = self.run_script("sys.goto nowhere\nsys.logtime\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)[SYS]Error Message: Unable to find script label: nowhere\r\n", r.log)
        self.assertNotIn(b"-Time", r.log)
        r = self.run_script("sys.onerrorgoto gone\nsys.goto nowhere\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertEqual(r.log.count(b"Unable to find script label: gone"), 3)

    def test_an_error_before_any_sys_command_is_not_taken_over(self):
        r = self.run_script("wait.nothing\nsys.onerrorgoto l\n:l\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"Invalid Wait command: nothing", r.log)


class FileSets(OrvexCase):
    def setUp(self):
        super().setUp()
        for name in ("a.txt", "b.doc", "old.txt", "c.log", ".hidden.txt"):
            self.write("in/" + name, "data of " + name)
        os.makedirs(self.path("in", "sub.txt"))
        os.makedirs(self.path("out"))

    def listing(self, folder):
        return sorted(os.listdir(self.path(folder)))

    def test_copy_with_pattern_lists_into_a_folder(self):
        os.chmod(self.path("in", "a.txt"), 0o600)
        os.utime(self.path("in", "a.txt"), (1000000000, 1234567890))
        r = self.run_script("sys.setting loglevel=6\n"
                            "sys.destinationpath out\n"
                            "sys.pattern *.txt,*.doc\n"
                            "sys.notpattern old*\n"
                            "sys.copy in/*\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        self.assertEqual(self.listing("out"), ["a.txt", "b.doc"])
        self.assertEqual(self.listing("in"), [".hidden.txt", "a.txt", "b.doc", "c.log",
                                              "old.txt", "sub.txt"])
        st = os.stat(self.path("out", "a.txt"))
        self.assertEqual(st.st_mode & 0o777, 0o600)
        self.assertEqual(int(st.st_mtime), 1234567890)
        log = r.log.decode("latin-1")
        self.assertIn("(I)[SYS]Copy in/* to out\r\n", log)
        self.assertIn("(I)[SYS]Copying file in/a.txt to out/a.txt\r\n", log)
        self.assertIn("(D)[SYS]Wildcard pattern *.doc added file b.doc\r\n", log)
        self.assertIn("(D)[SYS]Wildcard notpattern old* removed file old.txt\r\n", log)

    def test_destinations_single_file_slash_and_missing(self):
        self.write("single.txt", "old")
        cases = [
            # destination, expected code, what the destination holds afterwards
            ("single.txt", EXIT_OK, "data of old.txt"),          # each file replaces the last
            ("out/", EXIT_OK, None),
            ("nothere/", EXIT_ERROR, None),
        ]
        for dest, code, content in cases:
            with self.subTest(dest=dest):
                r = self.run_script("sys.destinationpath " + dest + "\n"
                                    "sys.pattern *.txt\n"
                                    "sys.copy in/*\n")
                self.assertEqual(r.returncode, code, r.log)
                if content is not None:
                    with open(self.path(dest)) as f:
                        self.assertEqual(f.read(), content)
                if dest == "out/":
                    self.assertEqual(self.listing("out"), ["a.txt", "old.txt"])
                if code == EXIT_ERROR:
                    self.assertIn(b"Unable to copy file in/a.txt to nothere/a.txt Error: "
                                  b"No such file or directory", r.log)

    def test_copy_and_move_onto_themselves_lose_nothing(self):
        for command in ("copy", "move"):
            with self.subTest(command=command):
                r = self.run_script("sys.destinationpath in/\nsys." + command + " in/a.txt\n")
                self.assertEqual(r.returncode, EXIT_ERROR)
                self.assertIn(b"Unable to copy file in/a.txt to in/a.txt Error: "
                              b"Source and target are the same file", r.log)
                with open(self.path("in", "a.txt")) as f:
                    self.assertEqual(f.read(), "data of a.txt")

    def test_move_into_a_folder_and_onto_one_file(self):
        r = self.run_script("sys.destinationpath out\nsys.pattern *.txt\nsys.move in/*\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        self.assertEqual(self.listing("out"), ["a.txt", "old.txt"])
        self.assertEqual(self.listing("in"), [".hidden.txt", "b.doc", "c.log", "sub.txt"])
        self.assertIn(b"(I)[SYS]Moving file in/a.txt to out/a.txt\r\n", r.log)
        # A set moved onto one file: the second file is refused, nothing is lost.
        self.write("in/x1.dat", "one")
        self.write("in/x2.dat", "two")
        r = self.run_script("sys.destinationpath joined.dat\nsys.move in/x*.dat\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"Unable to copy file in/x2.dat to joined.dat Error: ", r.log)
        with open(self.path("joined.dat")) as f:
            self.assertEqual(f.read(), "one")
        with open(self.path("in", "x2.dat")) as f:
            self.assertEqual(f.read(), "two")
        self.assertFalse(os.path.exists(self.path("in", "x1.dat")))

    def test_a_move_writes_no_target_file_twice_under_another_name(self):
        # In the folder, x2.dat leads to x1.dat: moving x2 there would overwrite the moved x1.
        for link in (os.symlink, os.link):
            with self.subTest(link=link.__name__):
                shutil.rmtree(self.path("out"))
                os.makedirs(self.path("out"))
                self.write("in/x1.dat", "one")
                self.write("in/x2.dat", "two")
                self.write("out/x1.dat", "old")
                link("x1.dat" if link is os.symlink else self.path("out", "x1.dat"),
                     self.path("out", "x2.dat"))
                r = self.run_script("sys.destinationpath out/\nsys.move in/x*.dat\n")
                self.assertEqual(r.returncode, EXIT_ERROR, r.log)
                self.assertIn(b"(E)[SYS]Error Message: Unable to copy file in/x2.dat to "
                              b"out/x2.dat Error: ", r.log)
                with open(self.path("out", "x1.dat")) as f:
                    self.assertEqual(f.read(), "one")
                with open(self.path("in", "x2.dat")) as f:
                    self.assertEqual(f.read(), "two")

    def test_erase_with_notpattern_keeps_dot_files_and_folders(self):
        r = self.run_script("sys.notpattern *.doc,c*\nsys.erase in/*\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        self.assertEqual(self.listing("in"), [".hidden.txt", "b.doc", "c.log", "sub.txt"])
        self.assertIn(b"(I)[SYS]Erase in/*\r\n(I)[SYS]Deleting file in/a.txt\r\n", r.log)

    def test_erase_does_not_delete_the_log_of_the_run(self):
        r = self.run_script("sys.erase *\nsys.logtime\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)[SYS]Error Message: Unable to delete file job.orx.log Error: "
                      b"Device or resource busy\r\n", r.log)
        self.assertTrue(r.log.endswith(b" -Ending\r\n"))

    def test_empty_sets_succeed_with_their_line(self):
        r = self.run_script("sys.erase in/*.none\nsys.copy in/*.none\nsys.move none/*\n")
        self.assertEqual(r.returncode, EXIT_OK)
        for text in (b"No files to delete using: in/*.none", b"No files to copy using: in/*.none",
                     b"No files to move using: none/*"):
            self.assertIn(b"(I)[SYS]" + text + b"\r\n", r.log)

    def test_an_overlong_pattern_list_is_refused(self):
        r = self.run_script("sys.pattern " + "*.a," * 40 + "\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"Wildcard list longer than 127 characters", r.log)


class Programs(OrvexCase):
    def test_programs_that_cannot_start(self):
        self.write("plain", "echo hi\n", mode=0o755)
        cases = [
            ("sys.run orvex-no-such-program",
             "Could not execute orvex-no-such-program, Error: File not found"),
            ("sys.run missing/dir/prog", "Could not execute missing/dir/prog, Error: Path not found"),
            ("sys.run ./plain", "Could not execute ./plain, Error: EXE is invalid"),
            ("sys.runsync32 orvex-no-such-program",
             "Could not execute orvex-no-such-program, Error: File not found"),
            ("sys.run sh -c 'open", "Could not execute sh -c 'open"),
        ]
        for line, text in cases:
            with self.subTest(line=line):
                r = self.run_script(line + "\n")
                self.assertEqual(r.returncode, EXIT_ERROR)
                self.assertIn(b"(E)[SYS]Error Message: " + text.encode() + b"\r\n", r.log)

    def test_words_are_split_without_a_shell(self):
        r = self.run_script("sys.runsync32 sh -c 'printf \"<%s>\" \"$@\" > args' x 'a b' "
                            "\"c\\\"d\" e\\ f $HOME *\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        with open(self.path("args")) as f:
            self.assertEqual(f.read(), '<a b><c"d><e f><$HOME><*>')
        self.assertIn(b"(I)[SYS]Executing sh -c", r.log)

    def test_runsync32_waits_and_run_does_not(self):
        r = self.run_script("sys.runsync32 sh -c 'sleep 0.3; echo done > done.txt'\n"
                            "sys.destinationpath copied.txt\n"
                            "sys.copy done.txt\n"
                            "sys.run sh -c 'sleep 0.3; echo late > late.txt'\n"
                            "sys.copy late.txt\n"
                            "wait.forfile late.txt\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        self.assertIn(b"Copying file done.txt to copied.txt", r.log)
        self.assertIn(b"No files to copy using: late.txt", r.log)

    def test_hidden_run_style_gives_null_streams(self):
        r = self.run_script("sys.setting runstyle=HIDE\n"
                            "sys.runsync32 sh -c 'readlink /proc/$$/fd/0 /proc/$$/fd/2 > fds'\n")
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        with open(self.path("fds")) as f:
            self.assertEqual(f.read(), "/dev/null\n/dev/null\n")

    def test_a_program_outliving_the_wait_fails_the_command_and_keeps_running(self):
        r = self.run_script("sys.setting runsync32wait=1\n"
                            "sys.setting runstyle=hide\n"
                            "sys.runsync32 sh -c 'echo $$ > pid; exec sleep 30'\n", timeout=20)
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)[SYS]Error Message: Program did not end within timeout of 1 seconds\r\n",
                      r.log)
        with open(self.path("pid")) as f:
            pid = int(f.read())
        try:
            self.assertTrue(alive(pid))
        finally:
            os.kill(pid, signal.SIGKILL)

    def test_cancel_during_runsync32_leaves_the_program_running(self):
        script = self.script("sys.setting runstyle=hide\n"
                             "sys.runsync32 sh -c 'echo $$ > pid; exec sleep 30'\n")
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        pid = None
        try:
            wait_for_file(self.path("pid"))
            with open(self.path("pid")) as f:
                pid = int(f.read())
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, EXIT_CANCEL)
            self.assertTrue(alive(pid))
            with open(script + ".log", "rb") as f:
                self.assertIn(b"(E)[SYS]Error Message: Script Cancelled\r\n", f.read())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=5)
            if pid:
                os.kill(pid, signal.SIGKILL)


class StampsAndSettings(OrvexCase):
    def test_time_stamps(self):
        r = self.run_script("sys.logendtime\nsys.logstarttime\nsys.logtime\nsys.logendtime\n")
        self.assertEqual(r.returncode, EXIT_OK)
        stamp = r"\(I\)\[SYS\]\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
        body = "\n".join(l for l in self.body(r) if not l.startswith("(C)"))
        self.assertRegex(body, "^" + stamp + "-End Time\n"
                         r"\(I\)\[SYS\]0:00:00:0\d -Elapsed Time\n" +
                         stamp + "-Start Time\n" + stamp + "-Time\n" +
                         stamp + "-End Time\n"
                         r"\(I\)\[SYS\]0:00:00:0\d -Elapsed Time$")

    def test_log_level_and_silent(self):
        cases = [
            ("sys.setting loglevel=5\nsys.logtime\n", True),
            ("sys.setting loglevel =5\nsys.logtime\n", False),   # a blank before "="
            ("sys.setting loglevel=9\nsys.logtime\n", False),    # out of range: 4
            ("sys.setting loglevel=6\nsys.setting loglevel=5\nsys.logtime\n", True),
        ]
        for script, commands_logged in cases:
            with self.subTest(script=script):
                r = self.run_script(script)
                self.assertEqual(r.returncode, EXIT_OK)
                self.assertEqual(b"(C)[SYS]logtime \r\n" in r.log, commands_logged)
        r = self.run_script("sys.setting silent\nsys.goto nowhere\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertEqual(r.stderr, b"")
        r = self.run_script("sys.setting nonsense=1\nsys.setting silent=1\nsys.goto nowhere\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"Error: Unable to find script label: nowhere", r.stderr)

    def test_an_unknown_command(self):
        r = self.run_script("sys.format c:\n")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn(b"(E)[SYS]Error Message: Invalid SYS command: format\r\n", r.log)

    def test_hide_removes_the_panel_for_the_rest_of_the_run(self):
        for hide in (False, True):
            with self.subTest(hide=hide):
                script = self.script(("sys.hide\n" if hide else "") + "wait.delayseconds 1\n")
                run = TtyRun([script], cwd=self.dir)
                try:
                    self.assertEqual(run.wait(), EXIT_OK)
                    drawn = run.output()
                finally:
                    run.close()
                self.assertEqual(b"Waiting for 1 seconds" in drawn, not hide)


def tone(path, frames=4000, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            value = ((i * 37) % 2000) - 1000
            data += value.to_bytes(2, "little", signed=True)
        w.writeframes(bytes(data))
    with wave.open(path, "rb") as w:
        return w.readframes(frames)


class Sound(OrvexCase):
    def alsa_home(self, config):
        home = self.path("home")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write(config)
        return {"HOME": home}

    def test_the_played_samples_reach_the_device(self):
        samples = tone(self.path("tone.wav"))
        out = self.path("played.wav")
        env = self.alsa_home('pcm.!default { type file slave.pcm "null" file "%s" format "wav" }\n'
                             % out)
        r = self.run_script("sys.playsound tone.wav\nsys.logtime\n", env=env)
        self.assertEqual(r.returncode, EXIT_OK, r.log)
        with wave.open(out, "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 8000))
            self.assertEqual(w.readframes(w.getnframes()), samples)

    def test_no_device_or_a_bad_file_still_succeeds(self):
        tone(self.path("tone.wav"))
        self.write("bad.wav", "not a sound")
        env = self.alsa_home("pcm.!default { type hw card 97 }\n")
        for name, reason in (("tone.wav", b"no sound device"),
                             ("bad.wav", b"cannot read the sound file"),
                             ("missing.wav", b"cannot read the sound file")):
            with self.subTest(name=name):
                r = self.run_script("sys.setting loglevel=6\nsys.playsound " + name +
                                    "\nsys.logtime\n", env=env)
                self.assertEqual(r.returncode, EXIT_OK, r.log)
                self.assertRegex(r.log, rb"\(D\)\[SYS\]Unable to play sound " +
                                 name.encode() + b": " + reason)
                self.assertIn(b"-Time\r\n", r.log)


class Example(OrvexCase):
    def test_the_housekeeping_example_runs_offline_and_twice(self):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "examples", "housekeeping.orx")
        with open(source, "rb") as f:
            self.write("housekeeping.orx", f.read())
        for _ in range(2):
            r = self.run_orvex(["housekeeping.orx"], timeout=30)
            self.assertEqual(r.returncode, EXIT_OK, r.log)
            self.assertNotIn(b"(E)", r.log)
        demo = self.path("housekeeping-demo")
        self.assertEqual(sorted(os.listdir(os.path.join(demo, "archive"))),
                         ["report-north.csv", "report-south.csv"])
        self.assertEqual(sorted(os.listdir(os.path.join(demo, "scratch"))),
                         ["current.tmp", "keep.cfg"])
        self.assertIn(b"-Elapsed Time\r\n", r.log)


if __name__ == "__main__":
    unittest.main()
