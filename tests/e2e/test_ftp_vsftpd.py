"""The ftp group against vsftpd on loopback, in port mode and in passive mode."""

import os
import pwd
import secrets
import subprocess
import tempfile
import unittest

import ftpservers
import ftpcase


class VsftpdTest(ftpcase.FtpServerCases):
    SERVER = ftpservers.Vsftpd


class VsftpdSetTest(ftpcase.FtpSetCases):
    SERVER = ftpservers.Vsftpd


class VsftpdLoginTest(ftpcase.FtpLoginCases):
    SERVER = ftpservers.Vsftpd


class TestUserTest(unittest.TestCase):
    """The system users the servers log in: no shell, and none left behind by a killed run."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the test creates local users (run the tests as root, as CI does)")

    def make_user(self, home):
        name = "orvexftp1-0-%d" % secrets.randbelow(10 ** 9)
        subprocess.run(["useradd", "-M", "-d", home, "-s", "/bin/bash", name], check=True,
                       timeout=60)
        self.addCleanup(ftpservers.remove_system_user, name)
        return name

    def test_users_whose_home_is_gone_are_removed_at_start(self):
        with tempfile.TemporaryDirectory() as live:
            stale = self.make_user(os.path.join(live, "gone"))
            kept = self.make_user(live)
            ftpservers._stale_users_removed = False
            ftpservers.remove_stale_users()
            self.assertRaises(KeyError, pwd.getpwnam, stale)
            self.assertEqual(pwd.getpwnam(kept).pw_dir, live)

    def test_the_vsftpd_user_has_no_shell(self):
        server = ftpservers.Vsftpd().start()
        try:
            self.assertEqual(pwd.getpwnam(server.user).pw_shell, "/usr/sbin/nologin")
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
