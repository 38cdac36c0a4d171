"""The automation server on a private session bus started by each test, driven by Python's
dbus and by busctl, against real FTP and HTTP servers on loopback. Every wait is bounded."""

import os
import re
import signal
import subprocess
import time
import unittest

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

from dunbus import PrivateBus
from fakehttp import FakeHttpServer
from ftpservers import Pyftpdlib
from harness import EXIT_CANCEL, ORVEX, OrvexCase, wait_until
from httpservers import PythonHttp

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "Orvex.Application"
PATH = "/Orvex/Application"
CALL_TIMEOUT = 60  # seconds a call may take before the client gives up


class AutomationCase(OrvexCase):
    """A private session bus and an orvex -Automation server on it."""

    def setUp(self):
        super().setUp()
        self.bus = PrivateBus(self.dir)
        self.addCleanup(self.bus.stop)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        XDG_DATA_HOME=self.path("xdg"))
        self.server = None

    def start_server(self):
        self.server = subprocess.Popen([ORVEX, "-Automation"], cwd=self.dir, env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
        self.addCleanup(self.stop_server, self.server)
        watch = dbus.bus.BusConnection(self.bus.address)
        deadline = time.monotonic() + 15
        while not watch.name_has_owner(NAME):
            if time.monotonic() > deadline or self.server.poll() is not None:
                self.fail("the server did not take its name: %r" % (self.server.stderr.read(),))
            time.sleep(0.02)
        watch.close()

    def stop_server(self, server):
        if server.poll() is None:
            server.kill()
        server.wait(timeout=10)
        server.stdout.close()
        server.stderr.close()

    def client(self):
        """A client connection of its own and the server's interface on it. The connection can
        also wait for replies of calls started with start_call."""
        conn = dbus.bus.BusConnection(self.bus.address, mainloop=DBusGMainLoop())
        self.addCleanup(conn.close)
        proxy = conn.get_object(NAME, PATH, introspect=False)
        return conn, dbus.Interface(proxy, NAME)

    def call(self, iface, method, command, argument=""):
        return bool(getattr(iface, method)(command, argument, timeout=CALL_TIMEOUT))

    def start_call(self, iface, method, command, argument=""):
        """Starts a call without waiting; the list receives its reply or error."""
        answers = []
        getattr(iface, method)(command, argument, reply_handler=answers.append,
                               error_handler=answers.append, timeout=CALL_TIMEOUT)
        return answers

    def wait_answer(self, answers, timeout=CALL_TIMEOUT):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while not answers and time.monotonic() < deadline:
            context.iteration(False) or time.sleep(0.01)
        self.assertTrue(answers, "no reply within %d s" % timeout)
        return answers[0]

    def last_error(self, iface):
        return str(iface.GetLastError(timeout=CALL_TIMEOUT))

    def server_exit(self, timeout=15):
        return self.server.wait(timeout=timeout)

    def wait_program_started(self):
        """Until the server runs a program of a call (a child process of its own)."""
        def has_child():
            try:
                with open("/proc/%d/task/%d/children" % (self.server.pid, self.server.pid)) as f:
                    return bool(f.read().split())
            except OSError:
                return False

        self.assertTrue(wait_until(has_child, 15, alive=lambda: self.server.poll() is None),
                        "the call's program never started")


class FtpCalls(AutomationCase):
    def setUp(self):
        super().setUp()
        self.ftp = Pyftpdlib().start()
        self.addCleanup(self.ftp.stop)

    def test_open_then_get_on_one_handler_and_mget_ends_after_all_gets(self):
        self.ftp.put_file("a.txt", b"data of a.txt\r\n" * 500)
        for name in ("a.txt", "b.txt", "c.txt"):
            self.ftp.put_file("pub/" + name, ("data of %s\r\n" % name).encode() * 500)
        self.start_server()
        _, app = self.client()
        local = self.path("in")
        os.makedirs(local)
        for command, argument in (("setting", "passive"), ("remoteport", str(self.ftp.port)),
                                  ("open", "127.0.0.1"), ("username", self.ftp.user),
                                  ("password", self.ftp.password), ("localpath", local)):
            self.assertTrue(self.call(app, "ftp", command, argument), self.last_error(app))
        # get finds the connection that the earlier calls opened and logged in.
        self.assertTrue(self.call(app, "ftp", "get", "a.txt"), self.last_error(app))
        with open(os.path.join(local, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data of a.txt\r\n" * 500)
        os.unlink(os.path.join(local, "a.txt"))
        # The call returns only when every get the mget queued has run.
        self.assertTrue(self.call(app, "ftp", "mget", "/pub/"), self.last_error(app))
        self.assertEqual(sorted(os.listdir(local)), ["a.txt", "b.txt", "c.txt"])
        for name in ("a.txt", "b.txt", "c.txt"):
            with open(os.path.join(local, name), "rb") as f:
                self.assertEqual(f.read(), ("data of %s\r\n" % name).encode() * 500)
        # A failure on the same connection, then the connection still serves.
        self.assertFalse(self.call(app, "ftp", "get", "missing.txt"))
        self.assertIn("550", self.last_error(app))
        self.assertTrue(self.call(app, "ftp", "get", "a.txt"), self.last_error(app))
        self.assertTrue(self.call(app, "ftp", "close"), self.last_error(app))
        # Nothing is logged in automation mode.
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".log")], [])


    def test_a_server_text_with_the_password_or_a_noncharacter_answers_masked(self):
        status = "HTTP/1.0 404 no %s here \ufffe\ufdd0\U0010ffff\r\n\r\n" % self.ftp.password

        def respond(session, request):
            session.send(status.encode())

        self.start_server()
        _, app = self.client()
        for command, argument in (("setting", "passive"), ("remoteport", str(self.ftp.port)),
                                  ("open", "127.0.0.1"), ("username", self.ftp.user),
                                  ("password", self.ftp.password)):
            self.assertTrue(self.call(app, "ftp", command, argument), self.last_error(app))
        with FakeHttpServer(respond) as web:
            self.assertTrue(self.call(app, "http", "remoteport", str(web.port)))
            self.assertTrue(self.call(app, "http", "localpath", self.dir))
            self.assertFalse(self.call(app, "http", "get", "http://127.0.0.1/x"))
        self.assertEqual(self.last_error(app), "Last response from server reported an error: "
                                               "HTTP/1.0 404 no xxxxxxxx here ???")


class DocExample(AutomationCase):
    def test_the_python_example_of_the_docs_runs(self):
        with open(os.path.join(HERE, "..", "..", "docs", "automation.md"), encoding="utf-8") as f:
            text = f.read()
        example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
        ftp = Pyftpdlib().start()
        self.addCleanup(ftp.stop)
        ftp.put_file("outgoing/report.csv", b"a;b\r\n")
        local = self.path("srv", "in")
        os.makedirs(local)
        for old, new in (('"files.example.org"', '"127.0.0.1"'),
                         ('run("ftp", "open"', 'run("ftp", "remoteport", "%d")\nrun("ftp", "open"'
                          % ftp.port),
                         ('"reader"', repr(ftp.user)), ("/srv/in", local),
                         ("/usr/local/bin/import-reports", "touch " + self.path("imported"))):
            self.assertIn(old, example)
            example = example.replace(old, new)
        self.start_server()
        out = subprocess.run(["/usr/bin/python3", "-c", example], capture_output=True,
                             timeout=CALL_TIMEOUT, env=dict(self.env, FTP_PASSWORD=ftp.password))
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(local, "report.csv"), "rb") as f:
            self.assertEqual(f.read(), b"a;b\r\n")
        self.assertTrue(os.path.exists(self.path("imported")))
        self.assertEqual(self.server_exit(), 0)


class Calls(AutomationCase):
    def test_failing_http_call_is_false_with_the_groups_text(self):
        web = PythonHttp()
        web.start()
        self.addCleanup(web.stop)
        web.put_file("here.txt", "here\n")
        self.start_server()
        _, app = self.client()
        local = self.path("in")
        os.makedirs(local)
        self.assertTrue(self.call(app, "http", "remoteport", str(web.port)))
        self.assertTrue(self.call(app, "http", "localpath", local))
        self.assertTrue(self.call(app, "http", "get", "http://127.0.0.1/here.txt"),
                        self.last_error(app))
        self.assertFalse(self.call(app, "http", "get", "http://127.0.0.1/gone.txt"))
        failure = self.last_error(app)
        self.assertIn("404", failure)
        # A success does not clear the text of the last failure.
        self.assertTrue(self.call(app, "http", "get", "http://127.0.0.1/here.txt"))
        self.assertEqual(self.last_error(app), failure)
        with open(os.path.join(local, "here.txt"), "rb") as f:
            self.assertEqual(f.read(), b"here\n")

    def test_refused_commands_and_arguments(self):
        self.start_server()
        _, app = self.client()
        for command in ("goto", "onerrorgoto", "logstarttime", "logendtime", "logtime"):
            with self.subTest(command=command):
                self.assertFalse(self.call(app, "sys", command, "x"))
                self.assertEqual(self.last_error(app),
                                 "sys.%s is not valid through Automation" % command)
        for method in ("ftp", "http", "smtp"):
            with self.subTest(method=method):
                self.assertFalse(self.call(app, method, "open" if method == "ftp" else "get"
                                           if method == "http" else "to", "a\r\nQUIT"))
                self.assertEqual(self.last_error(app),
                                 "The argument holds CR, LF or NUL and is not sent to the server")
        # The server still runs commands after refusals.
        self.assertTrue(self.call(app, "sys", "setting", "nettimeout=5"))
        self.assertFalse(self.call(app, "sys", "nosuch", "x"))
        self.assertEqual(self.last_error(app), "Invalid SYS command: nosuch")

    def test_texts_leave_as_utf8(self):
        self.start_server()
        _, app = self.client()
        self.assertFalse(self.call(app, "sys", "caf\u00e9\u20ac", "x"))
        self.assertEqual(self.last_error(app), "Invalid SYS command: caf\u00e9\u20ac")

    def test_an_environment_value_of_the_server_is_masked_in_last_error(self):
        token = "tok-env-424242"
        self.env["ORVEX_1"] = token
        self.start_server()
        _, app = self.client()
        self.assertFalse(self.call(app, "http", "get", "ftp://127.0.0.1/x?token=" + token))
        failure = self.last_error(app)
        self.assertIn("Unsupported URL scheme ftp", failure)
        self.assertIn("ftp://127.0.0.1/x?token=xxxxxxxx", failure)
        self.assertNotIn(token, failure)

    def test_second_client_refused_and_owner_leaving_ends_with_0(self):
        self.start_server()
        owner_conn, owner = self.client()
        self.assertTrue(self.call(owner, "sys", "setting", "nettimeout=5"))
        _, other = self.client()
        for attempt in (lambda: self.call(other, "sys", "setting", "nettimeout=9"),
                        lambda: self.last_error(other)):
            with self.assertRaises(dbus.DBusException) as refused:
                attempt()
            self.assertEqual(refused.exception.get_dbus_name(), "Orvex.Application.Error.InUse")
        self.assertIsNone(self.server.poll())
        owner_conn.close()
        self.assertEqual(self.server_exit(), 0)

    def test_owner_leaving_during_a_call_ends_the_server(self):
        self.start_server()
        conn, app = self.client()
        self.start_call(app, "sys", "runsync32", "sleep 10")
        conn.flush()
        self.wait_program_started()
        conn.close()
        self.assertEqual(self.server_exit(), 0)

    def test_release_ends_with_0(self):
        self.start_server()
        _, app = self.client()
        self.assertTrue(self.call(app, "sys", "setting", "nettimeout=5"))
        app.Release(timeout=CALL_TIMEOUT)
        self.assertEqual(self.server_exit(), 0)

    def test_the_session_bus_going_away_ends_the_server(self):
        self.start_server()
        _, app = self.client()
        self.assertTrue(self.call(app, "sys", "setting", "nettimeout=5"))
        self.bus.stop()
        self.assertEqual(self.server_exit(), 0)

    def test_cancel_fails_the_waiting_call_and_every_later_one(self):
        for moment in ("before_client", "idle", "during_call"):
            with self.subTest(moment=moment):
                during_call = moment == "during_call"
                self.start_server()
                conn, app = self.client()
                marker = self.path("ran-%s" % moment)
                if moment != "before_client":
                    self.assertTrue(self.call(app, "sys", "setting", "nettimeout=5"))
                if during_call:
                    started = time.monotonic()
                    answers = self.start_call(app, "sys", "runsync32", "sleep 10")
                    conn.flush()
                    self.wait_program_started()
                    self.server.send_signal(signal.SIGTERM)
                    # Answered at the cancel, not when the program ends.
                    self.assertIs(bool(self.wait_answer(answers)), False)
                    self.assertLess(time.monotonic() - started, 9)
                else:
                    self.server.send_signal(signal.SIGTERM)
                    time.sleep(1)
                    self.assertIsNone(self.server.poll())
                for method, command, argument in (("sys", "run", "touch " + marker),
                                                  ("ftp", "open", "127.0.0.1")):
                    self.assertFalse(self.call(app, method, command, argument))
                    self.assertEqual(self.last_error(app), "Error Message: Script Cancelled")
                self.assertFalse(os.path.exists(marker))
                conn.close()
                self.assertEqual(self.server_exit(), 0)

    def test_second_cancel_before_any_client_ends_the_server_with_701(self):
        self.start_server()
        self.server.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        self.assertIsNone(self.server.poll())
        self.server.send_signal(signal.SIGINT)
        self.assertEqual(self.server_exit(), EXIT_CANCEL)


# A session bus that lets every user id connect, so that the server's own check is what refuses.
OPEN_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

STRANGER = """
import sys, dbus
conn = dbus.bus.BusConnection(sys.argv[1])
app = dbus.Interface(conn.get_object("Orvex.Application", "/Orvex/Application",
                                     introspect=False), "Orvex.Application")
try:
    print(app.sys("run", "touch " + sys.argv[2], timeout=30))
except dbus.DBusException as e:
    print(e.get_dbus_name())
"""


class StrangerCase(AutomationCase):
    """A server on a bus that lets callers of any user id through, so what a stranger meets is
    the program's own refusal. Needs root to call as another user."""

    def setUp(self):
        if os.getuid() != 0:
            raise unittest.SkipTest("calling as another user needs root")
        super().setUp()
        # The default bus would refuse the stranger itself; this one lets it through.
        self.bus.stop()
        open_dir = self.path("open")
        os.makedirs(open_dir)
        os.chmod(self.dir, 0o755)
        os.chmod(open_dir, 0o777)
        config = self.write("open-bus.conf",
                            OPEN_BUS % os.path.join(open_dir, "system_bus_socket"))
        self.bus = PrivateBus(open_dir, config=config)
        self.addCleanup(self.bus.stop)
        os.chmod(self.bus.socket, 0o777)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address


class OtherUser(StrangerCase):
    def test_a_caller_of_another_user_id_is_refused_and_does_not_become_the_owner(self):
        self.start_server()
        marker = self.path("open", "stranger-ran")
        out = subprocess.run(["/usr/bin/python3", "-c", STRANGER, self.bus.address, marker],
                             user=65534, group=65534, capture_output=True, timeout=60,
                             stdin=subprocess.DEVNULL, cwd="/")
        self.assertEqual(out.stdout.strip(), b"org.freedesktop.DBus.Error.AccessDenied",
                         out.stderr)
        self.assertFalse(os.path.exists(marker))
        _, app = self.client()
        self.assertTrue(self.call(app, "sys", "setting", "nettimeout=5"))


class Activation(AutomationCase):
    def test_stand_alone_start_writes_the_file_that_busctl_activates(self):
        script = self.script("sys.setting nettimeout=5\n")
        result = self.run_orvex([script], env={"XDG_DATA_HOME": self.path("xdg")})
        self.assertEqual(result.returncode, 0)
        service = self.path("xdg", "dbus-1", "services", "Orvex.Application.service")
        with open(service) as f:
            text = f.read()
        self.assertEqual(text, "[D-BUS Service]\nName=Orvex.Application\nExec=%s -Automation\n"
                         % ORVEX)
        before = os.stat(service)
        self.run_orvex([script], env={"XDG_DATA_HOME": self.path("xdg")})
        after = os.stat(service)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

        # A bus that looks for services there starts the server on the first call.
        bus = PrivateBus(self.path("xdg"), env=dict(os.environ, XDG_DATA_HOME=self.path("xdg")))
        self.addCleanup(bus.stop)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        out = subprocess.run(["busctl", "--user", "call", NAME, PATH, NAME, "sys", "ss", "goto",
                              "x"], env=env, capture_output=True, timeout=30)
        self.assertEqual(out.stdout, b"b false\n", out.stderr)
        out = subprocess.run(["busctl", "--user", "call", NAME, PATH, NAME, "sys", "ss",
                              "setting", "nettimeout=5"], env=env, capture_output=True,
                             timeout=30)
        self.assertEqual(out.stdout, b"b true\n", out.stderr)

    def test_no_bus_or_a_taken_name_is_an_error(self):
        self.start_server()
        for label, address in (("no bus", "unix:path=" + self.path("nobus")),
                               ("name taken", self.bus.address)):
            with self.subTest(label):
                out = subprocess.run([ORVEX, "-Automation"], capture_output=True, timeout=30,
                                     stdin=subprocess.DEVNULL,
                                     env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=address))
                self.assertEqual(out.returncode, 700 % 256)
                self.assertTrue(out.stderr.startswith(b"Error: "), out.stderr)
        self.assertIsNone(self.server.poll())


if __name__ == "__main__":
    unittest.main()
