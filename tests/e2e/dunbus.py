"""A private bus standing in for the system bus, with the NetworkManager mock of
netmanagermock.py on it, for the dun tests. Everything is started as direct children and
stopped by pid; every wait is bounded."""

import os
import select
import subprocess
import tempfile

import dbus

from harness import stop_process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "netmanagermock.py")
NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
MOCK_IFACE = "org.freedesktop.DBus.Mock"


class PrivateBus:
    """A dbus-daemon of the test's own on a socket in a scratch folder."""

    def __init__(self, folder, env=None, config=None):
        self.socket = os.path.join(folder, "system_bus_socket")
        # The daemon prints its address once it listens: that line is the signal to go on.
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config if config else "--session", "--nofork",
             "--nopidfile",
             "--address=unix:path=" + self.socket, "--print-address=1"], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode().strip() if ready else ""
        self.proc.stdout.close()
        if not line:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")
        self.address = line

    def stop(self):
        stop_process(self.proc)


class NetworkManagerMock:
    """The mock on a private bus; `env` points a run's system bus at it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="orvex-nm-")
        try:
            self.bus = PrivateBus(self.folder)
        except BaseException:
            subprocess.run(["rm", "-rf", self.folder], check=False)
            raise
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address}
        self.log = os.path.join(self.folder, "mock.log")
        child_env = dict(os.environ, **self.env)
        with open(os.path.join(self.folder, "mock.err"), "wb") as errors:
            self.proc = subprocess.Popen(
                ["/usr/bin/python3", "-m", "dbusmock", "--template", TEMPLATE, "-l", self.log],
                env=child_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        self.conn = None
        try:
            self.conn = dbus.bus.BusConnection(self.bus.address)
            if not wait_until(lambda: self.conn.name_has_owner(NM), 15,
                              alive=lambda: self.proc.poll() is None):
                raise RuntimeError("the NetworkManager mock did not start: " + self.errors())
            self.mock = dbus.Interface(self.conn.get_object(NM, "/org/freedesktop"), MOCK_IFACE)
            self.manager = dbus.Interface(self.conn.get_object(NM, NM_PATH), NM)
        except BaseException:
            self.stop()  # nothing started here outlives a failed start
            raise

    def errors(self):
        try:
            with open(os.path.join(self.folder, "mock.err"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        stop_process(self.proc)
        if self.conn is not None:
            try:
                self.conn.close()
            except Exception:  # noqa: BLE001 - the bus may be gone already
                pass
        self.bus.stop()
        subprocess.run(["rm", "-rf", self.folder], check=False)

    # --- what the tests set up and look at
    def add_profile(self, name, kind="vpn"):
        return str(self.mock.AddProfile(name, kind))

    def active_ids(self):
        """Ids of the active connections, with their states."""
        result = []
        props = dbus.Interface(self.conn.get_object(NM, NM_PATH), "org.freedesktop.DBus.Properties")
        for path in props.Get(NM, "ActiveConnections"):
            active = dbus.Interface(self.conn.get_object(NM, path), "org.freedesktop.DBus.Properties")
            try:
                result.append((str(active.Get(NM + ".Connection.Active", "Id")),
                               int(active.Get(NM + ".Connection.Active", "State"))))
            except dbus.exceptions.DBusException:
                pass
        return result

    def deactivate_all(self):
        props = dbus.Interface(self.conn.get_object(NM, NM_PATH), "org.freedesktop.DBus.Properties")
        for path in props.Get(NM, "ActiveConnections"):
            self.manager.DeactivateConnection(path)
        self.wait_for(lambda: self.active_ids() == [])

    def activate(self, profile):
        """Brings a profile up from outside the run, and waits until it is up."""
        path = self.manager.ActivateConnection(dbus.ObjectPath(profile), dbus.ObjectPath("/"),
                                               dbus.ObjectPath("/"))
        self.wait_for(lambda: any(state == 2 for _, state in self.active_ids()))
        return str(path)

    def calls(self, method):
        """How many times the mock's log shows `method` called (lines "TIME METHOD args")."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return sum(1 for line in f if line.split(" ", 2)[1:2] == [method])
        except OSError:
            return 0

    def wait_for(self, condition, timeout=10.0):
        if not wait_until(condition, timeout):
            raise AssertionError("condition not met within %s s" % timeout)
