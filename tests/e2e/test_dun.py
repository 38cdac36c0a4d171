"""End-to-end runs of the dun group: the real orvex against a NetworkManager mock on a private
bus that stands in for the system bus (dunbus.py, netmanagermock.py): connecting and
disconnecting by id, retries and their budget, failures at once, the secret agent, no
NetworkManager at all, and a cancel during a dial."""

import json
import os
import signal
import subprocess
import time
import unittest

import dbus

from dunbus import NM, NetworkManagerMock, PrivateBus
from harness import EXIT_CANCEL, EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase
from ttyrun import TtyRun

RETRYING = "(D)[DUN]Retrying RAS connection"
MAX_RETRIES = "(E)[DUN]Error Message: Unable to connect to office vpn, maximum retries attempted"


class DunCase(OrvexCase):
    def setUp(self):
        super().setUp()
        self.nm = NetworkManagerMock()
        self.addCleanup(self.nm.stop)
        self.profile = self.nm.add_profile("Office VPN")

    def run_dun(self, text, **kw):
        return self.run_script(text, env=self.nm.env, **kw)

    def lines(self, result):
        return result.log_lines()

    def attempts(self, result):
        return sum(1 for l in self.lines(result) if l.startswith("(I)[DUN]Connect to "))


class ConnectAndDisconnect(DunCase):
    def test_connect_and_disconnect_by_id_in_any_case(self):
        r = self.run_dun("dun.connect office vpn\n"
                         "dun.disconnect OFFICE VPN\n"
                         "dun.connect Office Vpn\n"
                         "dun.disconnect\n"
                         "dun.disconnect\n")
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        self.assertEqual(self.body(r), [
            "(I)[DUN]Connect to office vpn",
            "(I)[DUN]Connection established to: office vpn",
            "(I)[DUN]Disconnect from: OFFICE VPN",
            "(I)[DUN]Connect to Office Vpn",
            "(I)[DUN]Connection established to: Office Vpn",
            "(I)[DUN]Disconnected",
            "(I)[DUN]No connection to disconnect",
        ])
        # Each disconnect waited until the connection was gone: nothing is left active.
        self.assertEqual(self.nm.active_ids(), [])

    def test_an_established_connection_stays_up_when_the_run_ends(self):
        r = self.run_dun("dun.connect Office VPN\n")
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        self.assertEqual(self.nm.active_ids(), [("Office VPN", 2)])

    def test_a_connection_that_drops_by_itself_is_traced(self):
        script = self.script("sys.setting loglevel=6\n"
                             "dun.connect Office VPN\n"
                             "wait.forfile %s\n" % self.path("dropped"))
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=dict(os.environ, **self.nm.env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(timeout=5)))
        log = script + ".log"

        def established():
            if not os.path.exists(log):
                return False
            with open(log, "rb") as f:
                return b"(I)[DUN]Connection established to: Office VPN" in f.read()
        self.nm.wait_for(established)
        self.nm.deactivate_all()
        self.write("dropped", "")
        self.assertEqual(proc.wait(timeout=20), EXIT_OK)
        with open(script + ".log", "rb") as f:
            # The line carries the tag of the group whose command is current.
            self.assertIn(b"(D)[WAIT]rasconnstate==RASCS_Disconnected\r\n", f.read())

    def test_a_connection_made_elsewhere_is_found_and_not_taken_over(self):
        self.nm.activate(self.profile)
        r = self.run_dun("dun.connect office VPN\ndun.disconnect\n")
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        self.assertEqual(self.body(r), [
            "(I)[DUN]Connect to office VPN",
            "(I)[DUN]Connection already established to office VPN",
            "(I)[DUN]No connection to disconnect",
        ])
        self.assertEqual(self.nm.calls("ActivateConnection"), 1)  # the test's own
        self.assertEqual(self.nm.active_ids(), [("Office VPN", 2)])

    def test_commands_that_end_at_once(self):
        cases = (
            # (line, exit code, log line)
            ("dun.disconnect Office VPN", EXIT_OK, "(I)[DUN]Connection: Office VPN not active"),
            ("dun.connect", EXIT_ERROR,
             "(E)[DUN]Error Message: dun.connect requires a connection name"),
            ("dun.dial Office VPN", EXIT_ERROR, "(E)[DUN]Error Message: Invalid DUN command: dial"),
            ("dun.setting colour=blue", EXIT_OK, None),
            ("dun.username", EXIT_OK, None),
        )
        for line, code, expected in cases:
            with self.subTest(line=line):
                r = self.run_dun(line + "\n")
                self.assertEqual(r.returncode, code, r.stderr)
                if expected:
                    self.assertIn(expected, self.lines(r))
        self.assertEqual(self.nm.calls("ActivateConnection"), 0)


class Retries(DunCase):
    def test_attempts_by_dialretries(self):
        cases = (
            # (setting line, failures planned, attempts, exit code)
            ("", 9, 3, EXIT_ERROR),
            ("dun.setting dialretries=0", 9, 1, EXIT_ERROR),
            ("dun.setting dialretries=1", 9, 1, EXIT_ERROR),
            ("dun.setting dialretries=-2", 9, 3, EXIT_ERROR),
            ("dun.setting DialRetries=4", 9, 4, EXIT_ERROR),
            ("dun.setting dialretries =1", 9, 3, EXIT_ERROR),  # a blank before "=": ignored
            ("", 2, 3, EXIT_OK),  # the third attempt gets through
        )
        for setting, failures, attempts, code in cases:
            with self.subTest(setting=setting, failures=failures):
                self.nm.mock.FailActivations(failures, "later", 10)
                r = self.run_dun("sys.setting loglevel=6\n%s\ndun.connect office vpn\n" % setting)
                self.assertEqual(r.returncode, code, r.stderr)
                lines = self.lines(r)
                self.assertEqual(self.attempts(r), attempts)
                self.assertEqual(lines.count(RETRYING), attempts - 1)
                self.assertEqual(
                    lines.count("(D)[DUN]Entering RasGetConnectStatus()!=ERROR_INVALID_HANDLE loop"),
                    attempts - 1)
                if code == EXIT_ERROR:
                    self.assertIn(MAX_RETRIES, lines)
                    self.assertIn("(D)[DUN]Maximum retries attempted", lines)
                    self.assertIn("(I)[DUN]NetworkManager could not bring up office vpn: "
                                  "login failed", lines)
                else:
                    self.assertIn("(I)[DUN]Connection established to: office vpn", lines)
                self.nm.mock.FailActivations(0, "later", 0)
                self.nm.deactivate_all()

    def test_a_failure_before_the_reply_takes_the_retry_path(self):
        self.nm.mock.FailActivations(1, "now", 9)
        r = self.run_dun("sys.setting loglevel=6\ndun.connect office vpn\n")
        self.assertEqual(r.returncode, EXIT_OK, r.stderr)
        lines = self.lines(r)
        self.assertEqual(lines.count(RETRYING), 1)
        self.assertIn("(I)[DUN]NetworkManager could not bring up office vpn: no secrets", lines)
        self.assertIn("(I)[DUN]Connection established to: office vpn", lines)

    def test_the_retries_are_one_budget_for_the_run(self):
        self.nm.add_profile("Broken")
        self.nm.mock.BreakProfile("Broken", 6)
        r = self.run_dun("sys.setting loglevel=6\n"
                         "sys.setting errorlabelrepeats=1\n"
                         "sys.onerrorgoto again\n"
                         "dun.connect broken\n"
                         ":again\n"
                         "dun.connect broken\n")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        lines = self.lines(r)
        # Three attempts, then one: the two retries spent are not given back.
        self.assertEqual(self.attempts(r), 4)
        self.assertEqual(lines.count(RETRYING), 2)
        self.assertEqual(lines.count("(E)[DUN]Error Message: Unable to connect to broken, "
                                     "maximum retries attempted"), 2)


    def test_a_dial_nothing_happens_on_is_bounded_by_nettimeout(self):
        self.nm.mock.HangActivations(True)
        r = self.run_dun("sys.setting loglevel=6\n"
                         "sys.setting nettimeout=1\n"
                         "dun.setting dialretries=2\n"
                         "dun.connect office vpn\n")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        lines = self.lines(r)
        self.assertEqual(self.attempts(r), 2)
        self.assertEqual(lines.count("(I)[DUN]NetworkManager could not bring up office vpn: "
                                     "nothing reported within 1 seconds"), 2)
        self.assertIn(MAX_RETRIES, lines)
        # Both hanging activations were called off.
        self.nm.wait_for(lambda: self.nm.active_ids() == [])


class FailuresAtOnce(DunCase):
    def test_a_dial_that_cannot_start_is_not_retried(self):
        cases = (
            # (failure planned, connection name, real cause in the level-4 line)
            (None, "Nowhere", "(I)[DUN]No NetworkManager connection profile has the id Nowhere"),
            ("refuse", "office vpn",
             "(I)[DUN]NetworkManager refused to activate office vpn: "
             "org.freedesktop.NetworkManager.ConnectionNotAvailable: "
             "Connection is not available on this device"),
        )
        for failure, name, cause in cases:
            with self.subTest(failure=failure):
                if failure:
                    self.nm.mock.FailActivations(1, failure, 0)
                r = self.run_dun("sys.setting loglevel=6\ndun.connect %s\n" % name)
                self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
                lines = self.lines(r)
                self.assertIn("(E)[DUN]Error Message: Error attempting to dial: %s" % name, lines)
                self.assertIn(cause, lines)
                self.assertEqual(self.attempts(r), 1)
                self.assertNotIn(RETRYING, lines)

    def test_no_networkmanager_fails_every_dun_command(self):
        empty_bus = PrivateBus(self.dir)
        self.addCleanup(empty_bus.stop)
        cases = (
            # (system bus address, the D-Bus error in the level-4 line)
            ("unix:path=" + self.path("no-such-socket"), "org.freedesktop.DBus.Error.FileNotFound"),
            (empty_bus.address, "org.freedesktop.DBus.Error.ServiceUnknown"),
        )
        for address, cause in cases:
            with self.subTest(cause=cause):
                r = self.run_script("sys.setting errorlabelrepeats=1\n"
                                    "sys.onerrorgoto again\n"
                                    "dun.connect Office VPN\n"
                                    ":again\n"
                                    "dun.disconnect\n",
                                    env={"DBUS_SYSTEM_BUS_ADDRESS": address})
                self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
                lines = self.lines(r)
                errors = [l for l in lines if l.startswith(
                    "(E)[DUN]Error Message: Unable to load Dial Up Networking library "
                    "RASAPI.DLL: NetworkManager cannot be reached on the system bus: " + cause)]
                self.assertEqual(len(errors), 2, lines)
                self.assertIn("NetworkManager cannot be reached", r.stderr.decode())
                causes = [l for l in lines if l.startswith(
                    "(I)[DUN]NetworkManager cannot be reached on the system bus: " + cause)]
                self.assertEqual(len(causes), 2, lines)
                self.assertNotIn("(I)[DUN]Connect to Office VPN", lines)


class Secrets(DunCase):
    PASSWORD = "s3cr3t-word"

    def test_login_reaches_networkmanager_only_through_the_agent(self):
        cases = (
            # (setting asked for, the answer NetworkManager gets)
            ("vpn", {"vpn": {"secrets": {"password": self.PASSWORD}, "user-name": "alice"}}),
            ("gsm", {"gsm": {"username": "alice", "password": self.PASSWORD}}),
        )
        for setting, answer in cases:
            with self.subTest(setting=setting):
                before = json.loads(str(self.nm.mock.SecretAnswers()))
                self.nm.mock.AskSecrets(setting)
                r = self.run_dun("sys.setting loglevel=6\n"
                                 "dun.username alice\n"
                                 "dun.password %s\n"
                                 "dun.connect office vpn\n"
                                 "dun.disconnect\n" % self.PASSWORD)
                self.assertEqual(r.returncode, EXIT_OK, r.stderr)
                answers = json.loads(str(self.nm.mock.SecretAnswers()))[len(before):]
                self.assertEqual(answers, [answer])
                self.assertNotIn(self.PASSWORD.encode(), r.log)
                self.assertIn("(C)[DUN]password xxxxxxxx", self.lines(r))
        # Nothing was written into the profile, and no agent stays registered.
        self.assertEqual(self.nm.calls("Update"), 0)
        self.assertEqual(dict(self.nm.mock.Agents()), {})

    def test_without_a_login_no_agent_answers(self):
        self.nm.mock.AskSecrets("vpn")
        r = self.run_dun("dun.setting dialretries=1\ndun.connect office vpn\n")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        self.assertIn("(I)[DUN]NetworkManager could not bring up office vpn: no secrets",
                      self.lines(r))

    def test_the_agent_answers_networkmanager_only(self):
        self.nm.mock.HangActivations(True)
        script = self.script("dun.password %s\ndun.connect office vpn\n" % self.PASSWORD)
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=dict(os.environ, **self.nm.env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(timeout=5)))
        self.nm.wait_for(lambda: len(self.nm.mock.Agents()) == 1)
        agent_name = list(self.nm.mock.Agents().values())[0]
        agent = self.nm.conn.get_object(agent_name, "/org/freedesktop/NetworkManager/SecretAgent",
                                        introspect=False)
        with self.assertRaises(dbus.exceptions.DBusException) as refused:
            settings = dbus.Dictionary(
                {"connection": dbus.Dictionary({"id": "Office VPN"}, signature="sv")},
                signature="sa{sv}")
            agent.GetSecrets(settings, dbus.ObjectPath(self.profile),
                             "vpn", dbus.Array([], signature="s"), dbus.UInt32(1),
                             dbus_interface="org.freedesktop.NetworkManager.SecretAgent",
                             timeout=10)
        self.assertEqual(refused.exception.get_dbus_name(),
                         "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=10), EXIT_CANCEL)


class Cancel(DunCase):
    def test_a_cancel_during_the_dial_hangs_it_up(self):
        self.nm.mock.HangActivations(True)
        script = self.script("dun.connect office vpn\n")
        run = TtyRun([script], cwd=self.dir, env=self.nm.env)
        try:
            run.expect(b"Opening port", timeout=15)
            self.assertEqual(self.nm.active_ids(), [("Office VPN", 1)])
            run.proc.send_signal(signal.SIGINT)
            self.assertEqual(run.wait(timeout=20), EXIT_CANCEL)
        finally:
            run.close()
        self.nm.wait_for(lambda: self.nm.active_ids() == [])
        with open(script + ".log", "rb") as f:
            self.assertIn(b"(E)[DUN]Error Message: Script Cancelled\r\n", f.read())


    def test_a_cancel_during_the_settle_wait_ends_the_run(self):
        # The failed connection never finishes going down, so the settle wait would last its
        # full 30 seconds.
        self.nm.mock.FailActivations(1, "linger", 10)
        script = self.script("sys.setting loglevel=6\ndun.connect office vpn\n")
        log = script + ".log"
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=dict(os.environ, **self.nm.env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(timeout=5)))
        entering = b"(D)[DUN]Entering RasGetConnectStatus()!=ERROR_INVALID_HANDLE loop"

        def logged():
            if not os.path.exists(log):
                return False
            with open(log, "rb") as f:
                return entering in f.read()
        self.nm.wait_for(logged)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=10), EXIT_CANCEL)
        with open(log, "rb") as f:
            data = f.read()
        self.assertIn(b"(E)[DUN]Error Message: Script Cancelled\r\n", data)
        self.assertNotIn(b"Leaving RasGetConnectStatus", data)
        self.assertEqual(data.count(b"(I)[DUN]Connect to office vpn"), 1)


if __name__ == "__main__":
    unittest.main()
