"""D-Bus clients that flood the automation server: thousands of calls sent without waiting,
arguments of megabytes, hundreds of connections that call once each, and thousands of calls from
another user's connection. Every call gets an answer (a result or a D-Bus error), none runs a
command it should not, the server keeps its descriptors and memory within bounds and still serves
its owner afterwards. Every wait is bounded."""

import os
import subprocess
import time
import unittest

import dbus
from gi.repository import GLib

from test_automation import NAME, PATH, AutomationCase, StrangerCase

FLOOD = 3000
BUSY = "Orvex.Application.Error.Busy"

# A process of another user sends a flood of calls and prints how each was answered.
STRANGER_FLOOD = """
import sys, dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
conn = dbus.bus.BusConnection(sys.argv[1], mainloop=DBusGMainLoop())
app = dbus.Interface(conn.get_object("Orvex.Application", "/Orvex/Application",
                                     introspect=False), "Orvex.Application")
count, answers = int(sys.argv[3]), []
for n in range(count):
    app.sys("run", "touch " + sys.argv[2], timeout=60, reply_handler=lambda *r: answers.append("ok"),
            error_handler=lambda e: answers.append(e.get_dbus_name()))
context = GLib.MainContext.default()
while len(answers) < count:
    context.iteration(True)
print(" ".join(sorted(set(answers))), len(answers))
"""


def resources(pid):
    """(open descriptors, resident kB) of the server."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return fds, rss


class Flood(AutomationCase):
    def pump(self, answers, count, timeout=120):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while len(answers) < count and time.monotonic() < deadline:
            context.iteration(False) or time.sleep(0.001)
        self.assertEqual(len(answers), count, "calls left without an answer")

    def serves(self, app):
        self.assertTrue(self.call(app, "sys", "setting", "nettimeout=7"), self.last_error(app))

    def test_thousands_of_calls_without_waiting_are_each_answered(self):
        self.start_server()
        _, app = self.client()
        self.serves(app)
        before = resources(self.server.pid)
        answers = []
        for _ in range(FLOOD):
            app.sys("setting", "nettimeout=5", timeout=120,
                    reply_handler=lambda ok: answers.append(bool(ok)),
                    error_handler=lambda e: answers.append(e.get_dbus_name()))
        self.pump(answers, FLOOD)
        # Each was run or refused as busy while the one before it ran; none failed otherwise.
        self.assertEqual(set(answers) - {True, BUSY}, set(), set(answers))
        self.assertIn(True, answers)
        self.serves(app)
        after = resources(self.server.pid)
        self.assertLessEqual(after[0], before[0] + 2, (before, after))
        self.assertLessEqual(after[1], before[1] + 16384, (before, after))

    def test_arguments_of_megabytes_are_refused_and_the_server_goes_on(self):
        self.start_server()
        _, app = self.client()
        self.serves(app)
        before = resources(self.server.pid)
        huge = "x" * (8 << 20)
        for method, command, argument in (("sys", "erase", huge), ("ftp", "get", huge),
                                          ("http", huge, "")):
            with self.subTest(method=method, command=command[:10], argument=argument[:10]):
                self.assertFalse(self.call(app, method, command, argument))
                error = self.last_error(app)
                self.assertTrue(error, "no reason given")
                self.assertLess(len(error), 4096, "the error repeats the argument")
        self.serves(app)
        self.assertFalse(os.path.exists(self.path(huge[:200])))
        after = resources(self.server.pid)
        self.assertLessEqual(after[0], before[0] + 2, (before, after))

    def test_hundreds_of_connections_calling_once_leave_the_owner_served(self):
        self.start_server()
        _, app = self.client()
        self.serves(app)
        before = resources(self.server.pid)
        refused = []
        for n in range(300):
            conn = dbus.bus.BusConnection(self.bus.address)
            other = dbus.Interface(conn.get_object(NAME, PATH, introspect=False), NAME)
            try:
                other.sys("run", "touch " + self.path("other-%d" % n), timeout=30)
            except dbus.DBusException as error:
                refused.append(error.get_dbus_name())
            conn.close()
        self.assertEqual(set(refused), {"Orvex.Application.Error.InUse"})
        self.assertEqual(len(refused), 300)
        self.serves(app)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("other-")], [])
        after = resources(self.server.pid)
        self.assertLessEqual(after[0], before[0] + 2, (before, after))


class StrangerFlood(StrangerCase):
    def test_a_flood_from_another_user_is_refused_call_by_call(self):
        self.start_server()
        marker = self.path("open", "stranger-ran")
        out = subprocess.run(["/usr/bin/python3", "-c", STRANGER_FLOOD, self.bus.address, marker,
                              "2000"], user=65534, group=65534, capture_output=True,
                             timeout=120, stdin=subprocess.DEVNULL, cwd="/")
        # Refused by the server, or by the bus once too many of its calls wait for a reply.
        names, count = out.stdout.split()[:-1], out.stdout.split()[-1:]
        self.assertEqual(count, [b"2000"], out.stderr)
        self.assertIn(b"org.freedesktop.DBus.Error.AccessDenied", names)
        self.assertEqual(set(names) - {b"org.freedesktop.DBus.Error.AccessDenied",
                                       b"org.freedesktop.DBus.Error.LimitsExceeded"}, set())
        self.assertFalse(os.path.exists(marker))
        _, app = self.client()
        self.assertTrue(self.call(app, "sys", "setting", "nettimeout=5"))


if __name__ == "__main__":
    unittest.main()
