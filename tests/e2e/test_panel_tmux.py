"""The progress panel on a real terminal: orvex runs inside tmux (a private server per test),
and the pane with its whole history is captured while it runs and after. Checked: no copy of
the panel is left in the history or on the screen (short windows included), a resize redraws it
without fragments, Ctrl-Z and fg give way to the shell and draw it once more, and a program that
shares the terminal keeps its lines. Every wait has a deadline."""

import os
import shutil
import subprocess
import time
import unittest

from harness import ORVEX, OrvexCase

STATUS = "Waiting for %d seconds"


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (see .ci/packages.txt)")
class PanelInTmux(OrvexCase):
    """The tmux fixture; the classes below hold the tests, so that CTest runs them at once."""

    def start(self, command, width=80, height=24):
        # A server of its own each time: one being stopped may still hold its socket.
        self.servers = getattr(self, "servers", 0) + 1
        self.sock = self.path("tmux-%d.sock" % self.servers)
        env = dict(os.environ, TERM="xterm-256color", PS1="$ ", HOME=self.dir)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "t", "-c", self.dir,
                  "-x", str(width),
                  "-y", str(height), command, env=env)
        self.addCleanup(self.stop)

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-S", self.sock] + list(args), env=env, timeout=20,
                              check=True, capture_output=True).stdout.decode("utf-8", "replace")

    def stop(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], timeout=20,
                       capture_output=True)

    def screen(self):
        """The pane's history and screen, one line each, trailing blanks dropped."""
        text = self.tmux("capture-pane", "-p", "-t", "t", "-S", "-", "-E", "-")
        return [line.rstrip() for line in text.split("\n")]

    def visible(self):
        return [l.rstrip() for l in self.tmux("capture-pane", "-p", "-t", "t").split("\n")]

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.screen()
            if any(text in line for line in lines):
                return lines
            time.sleep(0.05)
        self.fail("%r never showed; the pane holds %r" % (text, self.screen()))

    def count(self, text, lines=None):
        return sum(text in line for line in (lines if lines is not None else self.screen()))

    def job(self, text):
        self.script(text, name="job.orx", crlf=False)
        return "clear; %s job.orx; echo \"exit $?\"; sleep 60" % ORVEX


class NoCopyLeft(PanelInTmux):
    def test_no_copy_of_the_panel_is_left_in_windows_of_any_height(self):
        for height in (4, 12):
            with self.subTest(height=height):
                self.start("sh -c '%s'" % self.job("wait.delayseconds 3\n"), height=height)
                self.wait_for(STATUS % 3)
                time.sleep(1.6)  # a redraw or two of the time left and the bar
                self.assertEqual(self.count(STATUS % 3), 1, self.screen())
                if height >= 5:
                    self.assertEqual(self.count(" Local:"), 1, self.screen())
                lines = self.wait_for("exit 0")
                self.assertEqual(self.count(STATUS % 3, lines), 0, lines)
                self.assertEqual(self.count("Local:", lines), 0, lines)
                self.assertEqual(self.tmux("display", "-p", "-t", "t", "#{history_size}").strip(),
                                 "0")
                self.stop()


class Resize(PanelInTmux):
    def test_a_resize_redraws_the_panel_without_fragments(self):
        self.start("sh -c '%s'" % self.job("wait.delayseconds 5\n"), width=80, height=12)
        self.wait_for("] 20%")
        for width in (30, 70):
            with self.subTest(width=width):
                self.tmux("resize-window", "-t", "t", "-x", str(width), "-y", "12")
                time.sleep(1.2)
                # The screen only: a terminal that rewraps lines on a resize moves the rows
                # that no longer fit into its history itself.
                lines = [l for l in self.visible() if l]
                self.assertEqual(self.count(STATUS % 5, lines), 1, lines)
                self.assertEqual(sum(l.startswith(" [") for l in lines), 1, lines)
                self.assertEqual(len(lines), 5, lines)  # the panel alone, after the clear
                self.assertLessEqual(max(len(l) for l in lines), width - 1, lines)
        self.assertEqual(self.count(STATUS % 5, self.wait_for("exit 0")), 0)


class JobControl(PanelInTmux):
    def test_ctrl_z_gives_way_to_the_shell_and_fg_draws_the_panel_once_more(self):
        self.script("wait.delayseconds 4\n", name="job.orx", crlf=False)
        self.start("env PS1='$ ' bash --norc --noprofile -i", height=20)
        self.wait_for("$")
        self.tmux("send-keys", "-t", "t", "%s job.orx" % ORVEX, "Enter")
        self.wait_for(STATUS % 4)
        self.tmux("send-keys", "-t", "t", "C-z")
        lines = self.wait_for("Stopped")
        self.assertEqual(self.count(STATUS % 4, lines), 0, lines)
        self.tmux("send-keys", "-t", "t", "fg", "Enter")
        self.wait_for(STATUS % 4)
        time.sleep(1.2)
        self.assertEqual(self.count(STATUS % 4), 1, self.screen())
        deadline = time.monotonic() + 15
        while self.count(STATUS % 4) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.tmux("send-keys", "-t", "t", "echo \"exit $?\"", "Enter")
        lines = self.wait_for("exit 0")
        self.assertEqual(self.count(STATUS % 4, lines), 0, lines)
        self.assertEqual(self.count("Local:", lines), 0, lines)

    def test_ctrl_z_at_a_question_stops_the_run_and_fg_asks_again(self):
        # The question reads the terminal raw, so Ctrl-Z reaches it as a key, not as a signal.
        self.script("prompt.prompt1 How long?\nprompt.expand1 wait.delayseconds %1%\n",
                    name="job.orx", crlf=False)
        self.start("env PS1='$ ' bash --norc --noprofile -i", height=20)
        self.wait_for("$")
        self.tmux("send-keys", "-t", "t", "%s job.orx" % ORVEX, "Enter")
        self.wait_for("How long?")
        self.tmux("send-keys", "-t", "t", "-l", "1")
        self.tmux("send-keys", "-t", "t", "C-z")
        lines = self.wait_for("Stopped")
        self.assertEqual(self.count("How long?", lines), 0, lines)
        self.assertEqual(self.count(" Local:", lines), 0, "the panel left with it: %r" % lines)
        self.tmux("send-keys", "-t", "t", "fg", "Enter")
        self.wait_for("How long?")
        self.tmux("send-keys", "-t", "t", "-l", "2")
        self.tmux("send-keys", "-t", "t", "Enter")
        lines = self.wait_for(STATUS % 12)
        self.assertEqual(self.count(" Local:", lines), 1, lines)
        self.assertEqual(self.count("Stopped", lines), 1, "the shell's lines stay: %r" % lines)
        self.tmux("send-keys", "-t", "t", "C-c")
        self.tmux("send-keys", "-t", "t", "echo \"exit $?\"", "Enter")
        lines = self.wait_for("exit 189")
        self.assertEqual(self.count("How long?", lines), 0, lines)


class SharedTerminal(PanelInTmux):
    def test_a_program_sharing_the_terminal_keeps_its_lines(self):
        # runsync32 waits for its program; run goes on at once, its program beside the script.
        for command in ("runsync32", "run"):
            with self.subTest(command=command):
                self.start("sh -c '%s'" % self.job(
                    "wait.delayseconds 1\n"
                    "sys.%s sh -c \"echo program-line-1; sleep 1; echo program-line-2\"\n"
                    "wait.delayseconds 2\n" % command))
                lines = self.wait_for("program-line-1")
                self.assertEqual(self.count(" Local:", lines), 0,
                                 "the panel stepped aside: %r" % lines)
                self.wait_for("program-line-2")
                lines = self.wait_for(STATUS % 2)  # the panel is back once the program ended
                self.assertIn("program-line-1", lines)
                self.assertIn("program-line-2", lines)
                lines = self.wait_for("exit 0")
                self.assertIn("program-line-1", lines)
                self.assertIn("program-line-2", lines)
                self.assertEqual(self.count("Local:", lines), 0, lines)
                self.assertEqual(self.count("Waiting for", lines), 0, lines)
                self.stop()


if __name__ == "__main__":
    unittest.main()
