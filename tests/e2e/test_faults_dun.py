"""NetworkManager that vanishes in the middle of a dial: the mock's process is killed, or the
whole system bus goes away, while the activation it accepted is still coming up. The dial ends
with exit 700 and an error line well before its time-out, the run's error label takes over when
it has one, and nothing waits on a bus that is gone."""

import os
import signal
import subprocess
import unittest

from dunbus import NetworkManagerMock
from harness import EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase, wait_until

NETTIMEOUT = 60  # far beyond the test's bound: only the vanishing may end the dial
BOUND = 20


class NetworkManagerVanishes(OrvexCase):
    def setUp(self):
        super().setUp()
        self.nm = NetworkManagerMock()
        self.addCleanup(self.nm.stop)
        self.nm.add_profile("Office VPN")
        self.nm.mock.HangActivations(True)

    def dial(self, tail="", vanish=None):
        """Starts a dial that hangs, makes NetworkManager vanish once the activation is under
        way, and returns (exit code, stderr, log). The run must end within BOUND seconds of the
        vanishing, far below its nettimeout."""
        script = self.script("sys.setting loglevel=6\nsys.setting nettimeout=%d\n"
                             "dun.setting dialretries=3\n%sdun.connect office vpn\n%s"
                             % (NETTIMEOUT, tail[0], tail[1]))
        proc = subprocess.Popen([ORVEX, script], cwd=self.dir, env=dict(os.environ, **self.nm.env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            self.assertTrue(wait_until(lambda: self.nm.active_ids() == [("Office VPN", 1)], 15,
                                       alive=lambda: proc.poll() is None),
                            "the activation never started")
            vanish()
            _, stderr = proc.communicate(timeout=BOUND)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate(timeout=5)
        with open(script + ".log", "rb") as f:
            log = f.read().decode("latin-1")
        return proc.returncode, stderr, log

    def kill_mock(self):
        self.nm.proc.send_signal(signal.SIGKILL)

    def kill_bus(self):
        self.nm.bus.stop()

    def test_a_dial_ends_with_an_error_when_networkmanager_or_its_bus_goes(self):
        for vanish in (self.kill_mock, self.kill_bus):
            with self.subTest(vanish=vanish.__name__):
                if vanish == self.kill_bus:  # a fresh mock: the first one is dead
                    self.nm = NetworkManagerMock()
                    self.addCleanup(self.nm.stop)
                    self.nm.add_profile("Office VPN")
                    self.nm.mock.HangActivations(True)
                code, stderr, log = self.dial(("", ""), vanish)
                self.assertEqual(code, EXIT_ERROR, log[-3000:])
                self.assertIn("(E)[DUN]Error Message: Unable to connect to office vpn, "
                              "NetworkManager left the system bus", log)
                self.assertTrue(stderr.startswith(b"Error: "), stderr)
                self.assertNotIn("Connected to", log)

    def test_the_error_label_takes_over_when_networkmanager_goes(self):
        code, _, log = self.dial(("sys.onerrorgoto on\n",
                                     "sys.goto end\n:on\nsys.logtime\n:end\n"), self.kill_mock)
        self.assertEqual(code, EXIT_OK, log[-3000:])
        self.assertIn("(I)[SYS]Script focus shifted to label: on", log)


if __name__ == "__main__":
    unittest.main()
