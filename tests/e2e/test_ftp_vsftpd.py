"""The ftp group against vsftpd on loopback, in port mode and in passive mode."""

import unittest

import ftpservers
import ftpcase


class VsftpdTest(ftpcase.FtpServerCases):
    SERVER = ftpservers.Vsftpd


if __name__ == "__main__":
    unittest.main()
