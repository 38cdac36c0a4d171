"""Shared helpers for the end-to-end tests: run the real orvex binary on a script in a scratch
folder, read its log, pick free loopback ports and start servers as direct children with a
watchdog. Every wait here is bounded."""

import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

ORVEX = os.environ.get("ORVEX_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "orvex")
ORVEX = os.path.abspath(ORVEX)

# What a shell sees of the 0, 700 and 701 exit codes.
EXIT_OK, EXIT_ERROR, EXIT_CANCEL = 0, 700 % 256, 701 % 256


# Ports for test servers come from below Linux's ephemeral range (32768-60999 by default), where
# outgoing connections take their source ports: a port picked there may be taken by one of them
# before the server binds it.
PORT_LOW, PORT_HIGH = 20000, 32768


def wait_until(ready, timeout, alive=None):
    """Polls `ready` every 20 ms until it holds (True) or `timeout` seconds pass (False);
    `alive`, when given, ends the wait early (False) once it returns False."""
    deadline = time.monotonic() + timeout
    while True:
        if alive is not None and not alive():
            return False
        if ready():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def unnamed_bytes(pid, folder):
    """What the unnamed files (O_TMPFILE) process `pid` is writing in `folder` hold so far: a
    download of a new file grows in one, which the folder's listing never shows."""
    total = 0
    prefix = os.path.join(os.path.abspath(folder), "#")
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return 0
    for fd in fds:
        link = "/proc/%d/fd/%s" % (pid, fd)
        try:
            if os.readlink(link).startswith(prefix):
                total += os.stat(link).st_size
        except OSError:
            pass  # closed meanwhile
    return total


def stop_process(proc):
    """Ends a child server: a polite terminate, then a kill if it has not gone within 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)


def free_port():
    """A loopback port nothing holds at this moment. Another process may still take it before the
    server binds it: start servers through start_server, which then tries another port."""
    pick = random.SystemRandom()
    for attempt in range(100):
        port = pick.randrange(PORT_LOW, PORT_HIGH)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ipv6_loopback():
    """True when ::1 can be bound here."""
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def wait_port(port, timeout=30.0, host="127.0.0.1", alive=None):
    """Until the port accepts; a shared machine under the sanitizer build can take seconds to
    start a Python server. `alive`, when given, ends the wait early once it returns False."""
    def accepts():
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            return False

    if wait_until(accepts, timeout, alive):
        return True
    raise TimeoutError("port %d did not open" % port)


def _listening_inodes(port):
    """The socket inodes listening on TCP `port` (any address), or None without /proc."""
    found = set()
    try:
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        found.add(fields[9])
    except (OSError, IndexError, ValueError):
        return None
    return found


def _holds_socket(pid, inodes):
    """Whether process `pid` or one of its children has one of the sockets open."""
    wanted = {"socket:[%s]" % inode for inode in inodes}

    def holds(candidate):
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (candidate, fd)) in wanted
                       for fd in os.listdir("/proc/%d/fd" % candidate))
        except OSError:
            return False

    if holds(pid):
        return True
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid and holds(int(entry)):
            return True
    return False


class PortTaken(RuntimeError):
    """The server ended before it listened: most often another process took its port first."""


def start_server(make, attempts=5):
    """Calls make(port) with a free port until the Server it returns listens there; returns
    (port, server). Each port is only free when picked, so one taken meanwhile gets another try."""
    for attempt in range(attempts):
        port = free_port()
        try:
            return port, make(port)
        except PortTaken:
            if attempt == attempts - 1:
                raise


class Server:
    """A server process started as a direct child; stopped by its pid."""

    def __init__(self, argv, port=None, cwd=None, env=None, log=None):
        self._own_log = log is None
        if log is None:
            handle, log = tempfile.mkstemp(prefix="server-", suffix=".log")
            os.close(handle)
        self.log = log
        self._out = open(self.log, "wb")
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=subprocess.STDOUT)
        if port is not None:
            try:
                self._wait_listening(port)
            except BaseException:
                self.stop()
                raise

    def _wait_listening(self, port, timeout=60.0):
        """Waits until this process (not another that holds the port) listens on `port`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise PortTaken("%s ended with %d before it listened on port %d: %s" % (
                    os.path.basename(self.proc.args[0]), self.proc.returncode, port,
                    self.output()[-500:].decode("latin-1")))
            inodes = _listening_inodes(port)
            if inodes is None:  # no /proc: a connection that opens is the best sign there is
                wait_port(port, max(0.1, deadline - time.monotonic()),
                          alive=lambda: self.proc.poll() is None)
                return
            if inodes and _holds_socket(self.proc.pid, inodes):
                return
            time.sleep(0.02)
        raise TimeoutError("port %d did not open" % port)

    def stop(self):
        stop_process(self.proc)
        self._out.close()
        if self._own_log:
            try:
                os.unlink(self.log)
            except OSError:
                pass

    def output(self):
        with open(self.log, "rb") as f:
            return f.read()


class Result:
    def __init__(self, returncode, stdout, stderr, log):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.log = log  # bytes of the log, or None when no log was written

    def log_lines(self):
        """The log split at CR LF (the last empty piece dropped)."""
        if self.log is None:
            return []
        lines = self.log.split(b"\r\n")
        if lines and lines[-1] == b"":
            lines.pop()
        return [l.decode("latin-1") for l in lines]


class OrvexCase(unittest.TestCase):
    """A test case with a scratch folder and a way to run a script in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvex-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data, mode=0o644):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)
        os.chmod(p, mode)
        return p

    def script(self, text, name="job.orx", crlf=True):
        if crlf:
            text = text.replace("\r\n", "\n").replace("\n", "\r\n")
        return self.write(name, text)

    def mount_tmpfs(self, name, size):
        """A tmpfs of `size` ("64k", "2m") mounted at a new folder `name` of the scratch folder
        and unmounted in the cleanup; skips the test where none can be mounted."""
        if os.geteuid() != 0:
            self.skipTest("a full disk is a small tmpfs, which needs root to mount")
        folder = self.path(name)
        os.mkdir(folder)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder],
                                 capture_output=True, timeout=30)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs could be mounted here: %r" % mounted.stderr)
        # Lazily, so a run killed with a file still open there cannot keep it mounted.
        self.addCleanup(subprocess.run, ["umount", "-l", folder], timeout=30)
        return folder

    def run_orvex(self, args, timeout=60, env=None, input=None, cwd=None, log=None):
        """Runs orvex with the given arguments; returns a Result with the log read back."""
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        proc = subprocess.run([ORVEX] + list(args), cwd=cwd or self.dir, env=full_env,
                              input=input, stdin=None if input is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        if log is None and args and not args[0].startswith("-"):
            log = os.path.join(cwd or self.dir, args[0]) + ".log"
        data = None
        if log and os.path.exists(log):
            with open(log, "rb") as f:
                data = f.read()
        return Result(proc.returncode, proc.stdout, proc.stderr, data)

    def run_script(self, text, extra_args=(), crlf=True, **kw):
        path = self.script(text, crlf=crlf)
        return self.run_orvex([path] + list(extra_args), **kw)

    def body(self, result):
        """The log lines between the start lines and the end lines."""
        lines = result.log_lines()
        return [l for l in lines[2:] if not l.startswith("(I)OS ")
                and not l.endswith(" -Script Elapsed Time") and not l.endswith(" -Ending")]
