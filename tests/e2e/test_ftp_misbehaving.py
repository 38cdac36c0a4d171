"""Servers that misbehave in ways no real server here does: a control connection closed while a
transfer waits for its data, data sent before the transfer line, and a reply that never ends.
Each must end its step (with a clear text, or with the data it sent), never hang the run."""

import os

from fakecase import FakeFtpCase
from fakeftp import FakeFtpServer
from harness import EXIT_ERROR, EXIT_OK
from peerwait import wait_read


class MisbehavingServerTest(FakeFtpCase):
    def test_control_closed_while_the_transfer_waits_for_data(self):
        def retr(session, name):  # never connects, as if the data were sent elsewhere
            session.send(b"150 Opening (100 bytes)\r\n226 Transfer complete\r\n",
                         until_read=True)
            return "close"

        server = FakeFtpServer()
        server.handlers["RETR"] = retr
        folder = self.folder("in")
        log = self.run_against(server, "sys.setting nettimeout=0\nftp.localpath %s\n"
                               "ftp.get x.bin" % folder, expect=EXIT_ERROR)
        self.assertIn("Error Message: The server closed the control connection while the "
                      "transfer waited for its data", log)
        self.assertEqual(os.listdir(folder), [])

    def test_data_sent_right_after_port_is_not_lost(self):
        data = os.urandom(300000)

        def port(session, argument):
            numbers = [int(n) for n in argument.split(",")]
            session.port_address = (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5])
            conn = session.open_data()
            conn.sendall(data if closes else data[:1000])
            session.early = conn
            if closes:
                conn.close()
            session.send(b"200 PORT command successful\r\n")

        def retr(session, name):
            session.send(b"150 Opening (%d bytes)\r\n" % len(data))
            if not closes:
                wait_read(session.conn)  # the rest comes once the client has read the 150
                session.early.sendall(data[1000:])
                session.early.close()
            session.send(b"226 Transfer complete\r\n")

        for closes in (False, True):
            with self.subTest(whole_file_before_retr=closes):
                server = FakeFtpServer()
                server.handlers["PORT"] = port
                server.handlers["RETR"] = retr
                folder = self.folder("closes" if closes else "open")
                self.run_against(server, "sys.setting nettimeout=10\nftp.binary\n"
                                 "ftp.localpath %s\nftp.get x.bin\nftp.close" % folder)
                with open(os.path.join(folder, "x.bin"), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_reply_without_end_fails_the_step(self):
        sent = []

        def cwd(session, argument):
            block = b"".join(b"250-line %d of a reply that never ends\r\n" % i for i in range(500))
            try:
                while sum(sent) < 256 * 1024 * 1024:
                    session.conn.sendall(block)
                    sent.append(len(block))
            except OSError:
                pass  # the client gave up and closed the connection
            return "close"

        server = FakeFtpServer()
        server.handlers["CWD"] = cwd
        log = self.run_against(server, "sys.setting nettimeout=10\nftp.cd /x\nftp.close",
                               expect=EXIT_ERROR)
        self.assertIn("Error Message: The server's reply passed 10000 lines or 1048576 bytes "
                      "without its last line", log)
        self.assertLess(sum(sent), 256 * 1024 * 1024)
        self.assertLess(os.path.getsize(self.path("job.orx.log")), 4 * 1024 * 1024)
        self.assertNotIn("QUIT", server.received)


if __name__ == "__main__":
    import unittest
    unittest.main()
