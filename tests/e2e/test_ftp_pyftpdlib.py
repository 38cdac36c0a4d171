"""The ftp group against pyftpdlib on loopback, in port mode and in passive mode."""

import unittest

import ftpservers
import ftpcase


class PyftpdlibTest(ftpcase.FtpServerCases):
    SERVER = ftpservers.Pyftpdlib


class PyftpdlibSetTest(ftpcase.FtpSetCases):
    SERVER = ftpservers.Pyftpdlib


class PyftpdlibLoginTest(ftpcase.FtpLoginCases):
    SERVER = ftpservers.Pyftpdlib


if __name__ == "__main__":
    unittest.main()
