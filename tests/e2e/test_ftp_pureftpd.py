"""The ftp group against pureftpd on loopback, in port mode and in passive mode."""

import unittest

import ftpservers
import ftpcase


class PureFtpdTest(ftpcase.FtpServerCases):
    SERVER = ftpservers.PureFtpd


class PureFtpdSetTest(ftpcase.FtpSetCases):
    SERVER = ftpservers.PureFtpd


class PureFtpdLoginTest(ftpcase.FtpLoginCases):
    SERVER = ftpservers.PureFtpd


if __name__ == "__main__":
    unittest.main()
