"""Runs orvex on a pseudo-terminal that is its controlling terminal (so /dev/tty is the pty and
standard error draws the panel there), with a reader thread collecting what it draws. A test
waits for text to appear and types keys. Every wait is bounded."""

import fcntl
import os
import subprocess
import termios
import threading
import time

from harness import ORVEX


class TtyRun:
    def __init__(self, args, cwd, env=None, wrapper=()):
        """`wrapper` goes before the program, e.g. a shell that starts orvex as a job."""
        self.master, slave = os.openpty()
        self.slave_name = os.ttyname(slave)

        def become_session_leader_on_the_pty():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(list(wrapper) + [ORVEX] + list(args), cwd=cwd, env=full_env,
                                     stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                                     start_new_session=True,
                                     preexec_fn=become_session_leader_on_the_pty)
        # Keep a descriptor of the slave so the terminal's settings can be read afterwards.
        self.slave = slave
        self._data = b""
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self._lock:
                self._data += chunk

    def output(self):
        with self._lock:
            return self._data

    def expect(self, text, timeout=10.0, start=0):
        """Waits until `text` was drawn after byte `start`; returns the offset after it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.output()
            at = data.find(text, start)
            if at >= 0:
                return at + len(text)
            if self.proc.poll() is not None:
                time.sleep(0.1)
                data = self.output()
                at = data.find(text, start)
                if at >= 0:
                    return at + len(text)
                raise AssertionError("orvex ended before drawing %r; drew %r" % (text, data))
            time.sleep(0.02)
        raise AssertionError("%r not drawn within %.0f s; drew %r" % (text, timeout,
                                                                    self.output()))

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self, timeout=20.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
            raise

    def terminal_flags(self):
        return termios.tcgetattr(self.slave)[3]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=5)
        # With every slave descriptor gone the reader sees the end and stops.
        os.close(self.slave)
        self._reader.join(timeout=5)
        os.close(self.master)
