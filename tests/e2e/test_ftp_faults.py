"""The ftp group against a scripted server, for the faults real servers do not produce."""

import os
import re
import socket
import struct
import unittest

from fakeftp import FakeFtpServer, default_handler, stranger_first
from fakecase import PASSWORD, FakeFtpCase
from harness import EXIT_ERROR, EXIT_OK
from peerwait import close_after_peer, wait_read


class FtpFaultTest(FakeFtpCase):
    def test_replies_split_mid_code_and_mid_line(self):
        server = FakeFtpServer(
            greeting=lambda s: s.send_pieces(b"22", b"0-first line\r\n220 la", b"st\r\n"))
        server.handlers["USER"] = lambda s, a: s.send_pieces(b"3", b"31 need", b" password\r", b"\n")
        long_text = b"x" * 300  # a final line far longer than 128 characters, cut twice
        server.handlers["CWD"] = lambda s, a: s.send_pieces(
            b"250 " + long_text[:90], long_text[90:200], long_text[200:] + b"\r\n")
        self.run_against(server, "ftp.cd /dir\nftp.quote NOOP\nftp.close")
        self.assertEqual(server.received,
                         ["USER tester", "PASS " + PASSWORD, "CWD /dir", "NOOP", "QUIT"])

    def test_final_reply_before_and_after_the_end_of_the_data(self):
        early, late = os.urandom(500000), os.urandom(300000)

        def retr(session, name):
            data = early if name == "early.bin" else late
            if name == "early.bin":
                # Both replies in one write, before a byte of data: they act as the last one.
                session.send(b"150 Opening (%d bytes)\r\n226 Done\r\n" % len(data),
                             until_read=True)
                session.send_data(data)
            else:
                session.send(b"150 Opening\r\n")
                session.send_data(data, until_closed=True)
                session.send(b"226 Done\r\n")

        for mode in ("port", "passive"):
            with self.subTest(mode=mode):
                server = FakeFtpServer()
                server.handlers["RETR"] = retr
                folder = self.folder(mode)
                log = self.run_against(server, """
ftp.binary
ftp.localpath %s
ftp.get early.bin
ftp.get late.bin
ftp.close
""" % folder, mode=mode)
                with open(os.path.join(folder, "early.bin"), "rb") as f:
                    self.assertEqual(f.read(), early)
                with open(os.path.join(folder, "late.bin"), "rb") as f:
                    self.assertEqual(f.read(), late)
                self.assertEqual(log.count("(D)[FTP]Next Command (AmountRead=0)"), 1)
                self.assertEqual(log.count("(D)[FTP]Next Command (ControlCode)"), 1)
                self.assertEqual(server.received[-1], "QUIT")

    def test_reply_codes_that_end_fail_or_leave_a_step_open(self):
        cases = [  # replies to one quoted line, each in its own read; the error code or None
            ((b"601 beyond the range\r\n", b"200 ok\r\n"), None),
            ((b"099 below the range\r\n", b"200 ok\r\n"), None),
            ((b"110 preliminary\r\n", b"250 ok\r\n"), None),
            ((b"399 still positive\r\n",), None),
            ((b"400 first failure\r\n",), 400),
            ((b"600 last failure\r\n",), 600),
        ]
        for replies, error in cases:
            with self.subTest(replies=replies):
                server = FakeFtpServer()
                server.handlers["SITE"] = lambda s, a, r=replies: s.send_pieces(*r)
                log = self.run_against(server, "ftp.quote SITE X\nftp.close",
                                       expect=EXIT_OK if error is None else EXIT_ERROR)
                if error is None:
                    self.assertEqual(server.received[-1], "QUIT")
                else:
                    self.assertIn("Error Message: Last response from server reported an error: "
                                  "%d" % error, log)
                    self.assertNotIn("QUIT", server.received)

    def test_a_120_greeting_leaves_the_open_step_waiting(self):
        quiet = []

        def greeting(session):
            session.send(b"120 Service ready in a moment\r\n")
            session.conn.settimeout(0.6)
            try:
                quiet.append(session.conn.recv(100) == b"")
            except socket.timeout:
                quiet.append(True)
            session.conn.settimeout(10)
            session.send(b"220 Ready now\r\n")

        server = FakeFtpServer(greeting=greeting)
        self.run_against(server, "ftp.close")
        self.assertEqual(quiet, [True])
        self.assertEqual(server.received[0], "USER tester")

    def test_pasv_reply_without_numbers_fails_once(self):
        server = FakeFtpServer()
        server.handlers["PASV"] = lambda s, a: s.send(b"227 Entering Passive Mode\r\n")
        log = self.run_against(server, "ftp.get x.bin", mode="passive", expect=EXIT_ERROR)
        self.assertIn("Error Message: The reply to PASV holds no address of six numbers", log)
        self.assertEqual(server.received.count("PASV"), 1)

    def test_pasv_reply_naming_another_address_is_not_used(self):
        # The six numbers count in parentheses or without them, wherever they stand.
        for reply in ("227 Entering Passive Mode (10,9,8,7,P1,P2).\r\n",
                      "227 Entering Passive Mode 10,9,8,7,P1,P2\r\n"):
            with self.subTest(reply=reply):
                server = FakeFtpServer()
                server.files["x.bin"] = b"from the real server" * 100
                server.handlers["PASV"] = lambda s, a: s.passive_reply(reply)
                folder = self.folder(str(len(reply)))
                log = self.run_against(server, "ftp.localpath %s\nftp.get x.bin\nftp.close"
                                       % folder, mode="passive")
                self.assertIn("(I)[FTP]PASV reply names 10.9.8.7, connecting to the server at "
                              "127.0.0.1 instead", log)
                with open(os.path.join(folder, "x.bin"), "rb") as f:
                    self.assertEqual(f.read(), server.files["x.bin"])

    def test_foreign_connection_to_the_port_listener_is_closed(self):
        data = os.urandom(100000)
        refused = []
        server = FakeFtpServer()
        server.handlers["RETR"] = stranger_first(data, refused)
        log = self.run_against(server, "ftp.localpath %s\nftp.get x.bin\nftp.close" % self.dir)
        self.assertEqual(refused, [True])
        self.assertIn("(I)[FTP]Data connection from 127.0.0.2 refused: not the server's address",
                      log)
        with open(self.path("x.bin"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_data_connection_dropped_mid_transfer(self):
        data = os.urandom(2000000)

        def retr(session, name):
            if name == "good.bin":
                return default_handler(session, "RETR", name)
            session.send(b"150 Opening (%d bytes)\r\n" % len(data))
            conn = session.open_data()
            conn.sendall(data[:600000])
            wait_read(conn)  # the cut comes once the client has read all that was sent
            aborted = b"426 Connection closed; transfer aborted\r\n"
            if name == "reset.bin":  # a reset, as when the server's process dies
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                # The reset ends the step at once: the 426 comes while the error label's
                # transfer waits for its first reply.
                session.wait_next_line()
            else:
                close_after_peer(conn)
            session.send(aborted)

        for mode in ("port", "passive"):
            for name in ("cut.bin", "reset.bin"):
                with self.subTest(mode=mode, name=name):
                    server = FakeFtpServer()
                    server.files["good.bin"] = b"good" * 1000
                    server.handlers["RETR"] = retr
                    folder = self.folder(mode + "-" + name)
                    # The error label takes over; the next transfer must not see any of the
                    # abandoned one (its late 426 included).
                    log = self.run_against(server, """
sys.onerrorgoto recover
ftp.binary
ftp.localpath %s
ftp.get %s
:recover
ftp.get good.bin
ftp.close
""" % (folder, name), mode=mode)
                    self.assertEqual(sorted(os.listdir(folder)), ["good.bin"])
                    with open(os.path.join(folder, "good.bin"), "rb") as f:
                        self.assertEqual(f.read(), b"good" * 1000)
                    self.assertIn("Incomplete download deleted", log)
                    self.assertEqual(server.received[-1], "QUIT")

    def test_download_given_up_before_its_preliminary_reply_ends_at_the_second(self):
        # As pure-ftpd does after a download the client cut short: the last reply repeats 150.
        def retr(session, name):
            conn = session.open_data()
            conn.sendall(b"x" * 200000)  # the data comes first, its local file cannot be made
            session.wait_next_line()  # the client gave the download up and went on
            session.send(b"150-Accepted data connection\r\n150 195.3 kbytes to download\r\n",
                         until_read=True)
            conn.close()
            session.send(b"150 0.000 seconds (measured here), 1.00 Mbytes per second\r\n")

        for mode in ("port", "passive"):
            with self.subTest(mode=mode):
                server = FakeFtpServer()
                server.handlers["RETR"] = retr
                folder = self.folder(mode)
                os.symlink("/nonexistent/folder/x", os.path.join(folder, "x.bin"))
                log = self.run_against(server, """
sys.onerrorgoto recover
ftp.binary
ftp.localpath %s
ftp.get x.bin
:recover
ftp.cd /after
ftp.close
""" % folder, mode=mode)
                self.assertIn("Error Message: Unable to create local file", log)
                self.assertEqual(server.received[-2:], ["CWD /after", "QUIT"])

    def test_cut_download_skipped_by_getcannotfail_keeps_the_move_going(self):
        def retr(session, name):
            if name != "/d/b.bin":
                return default_handler(session, "RETR", name)
            session.send(b"150 Opening (%d bytes)\r\n" % 900000)
            conn = session.open_data()
            conn.sendall(b"b" * 300000)
            close_after_peer(conn)
            session.send(b"426 Connection closed; transfer aborted\r\n")

        for mode in ("port", "passive"):
            with self.subTest(mode=mode):
                server = FakeFtpServer()
                server.listing = b"a.bin\r\nb.bin\r\nc.bin\r\n"
                for name in ("a", "c"):
                    server.files["/d/%s.bin" % name] = name.encode() * 5000
                server.handlers["RETR"] = retr
                folder = self.folder(mode)
                log = self.run_against(server, """
ftp.setting getcannotfail
ftp.binary
ftp.localpath %s
ftp.mgetd /d/*
ftp.close
""" % folder, mode=mode)
                self.assertEqual(sorted(os.listdir(folder)), ["a.bin", "c.bin"])
                self.assertEqual([l for l in server.received if l.startswith("DELE")],
                                 ["DELE /d/a.bin", "DELE /d/c.bin"])
                self.assertIn("(I)[FTP]3 file(s) to process", log)

    def test_failed_write_names_the_file_and_its_cause_and_spares_what_is_not_a_file(self):
        server = FakeFtpServer()
        server.files["x.bin"] = os.urandom(200000)
        folder = self.folder("in")
        target = os.path.join(folder, "x.bin")
        os.symlink("/dev/full", target)  # a write there fails with a full disk
        log = self.run_against(server, "ftp.binary\nftp.localpath %s\nftp.get x.bin" % folder,
                               expect=EXIT_ERROR)
        self.assertRegex(log, r"Error Message: Unable to write \d+ bytes to local file %s, "
                         r"reason: The disk is full \(No space left on device\)\n"
                         % re.escape(target))
        self.assertTrue(os.path.islink(target))
        self.assertNotIn("Incomplete download deleted", log)

    def test_control_connection_closed_while_a_reply_is_awaited(self):
        server = FakeFtpServer()
        server.handlers["PASS"] = lambda s, a: "close"
        log = self.run_against(server, "ftp.cd /x", expect=EXIT_ERROR)
        self.assertIn("Error Message: The server closed the control connection while a reply "
                      "was awaited", log)

    def test_listed_names_split_at_every_line_end_and_taken_literally(self):
        server = FakeFtpServer()
        names = ["a.txt", "sub/b.txt", "../evil.txt", "r%Pabcde1%.txt", "last.txt"]
        server.listing = b"a.txt\nsub/b.txt\r\n..\r\n.\r\n\r\n../evil.txt\rr%Pabcde1%.txt\r\nlast.txt"
        for name in names:
            server.files["/d/" + name] = name.encode() * 10
        folder = self.folder("in")
        log = self.run_against(server, "ftp.localpath %s\nftp.mget /d/*\nftp.close" % folder)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(["a.txt", "b.txt", "evil.txt", "r%Pabcde1%.txt", "last.txt"]))
        self.assertFalse(os.path.exists(self.path("evil.txt")))
        with open(os.path.join(folder, "evil.txt"), "rb") as f:
            self.assertEqual(f.read(), b"../evil.txt" * 10)
        # The count leaves out the lines that name no file: "", "." and "..".
        self.assertIn("(I)[FTP]5 file(s) to process", log)

    def test_listed_name_with_a_nul_never_reaches_a_protocol_line(self):
        server = FakeFtpServer()
        server.listing = b"ok.txt\r\nbad\x00\r\nDELE victim\r\n"
        server.files["/d/ok.txt"] = b"fine"
        log = self.run_against(server, "ftp.localpath %s\nftp.mget /d/*\nftp.close" % self.dir,
                               expect=EXIT_ERROR)
        self.assertIn("Error Message: The argument holds CR, LF or NUL and is not sent to the "
                      "server", log)
        self.assertEqual([l for l in server.received if l.startswith("RETR")], ["RETR /d/ok.txt"])
        self.assertFalse([l for l in server.received if "DELE" in l])

    def test_name_listing_without_end_fails_at_its_cap(self):
        sent = []

        def nlst(session, argument):
            session.send(b"150 Here comes the listing\r\n")
            conn = session.open_data()
            names = b"".join(b"n%07d.txt\r\n" % i for i in range(5000))
            try:
                while sum(sent) < 64 * 1024 * 1024:  # the bound of the stream, four times the cap
                    conn.sendall(names)
                    sent.append(len(names))
            except OSError:
                pass  # the client gave the transfer up and closed the data connection
            finally:
                conn.close()
            return "close"

        for mode in ("port", "passive"):
            with self.subTest(mode=mode):
                del sent[:]
                server = FakeFtpServer()
                server.handlers["NLST"] = nlst
                log = self.run_against(server, "ftp.localpath %s\nftp.mget /d/*\nftp.close"
                                       % self.dir, mode=mode, expect=EXIT_ERROR)
                self.assertIn("Error Message: Name listing longer than 16777216 bytes", log)
                self.assertLess(sum(sent), 64 * 1024 * 1024)
                self.assertFalse([l for l in server.received if l.startswith("RETR")])
                self.assertNotIn("file(s) to process", log)

    def test_open_by_host_name_is_resolved_without_blocking(self):
        server = FakeFtpServer()
        text = "\n".join(["ftp.remoteport %d" % server.port, "ftp.open localhost",
                          "ftp.username tester", "ftp.password " + PASSWORD, "ftp.close", ""])
        with server:
            result = self.run_orvex([self.script(text)], timeout=30)
        self.assertEqual(result.returncode, EXIT_OK, "\n".join(result.log_lines()))
        self.assertEqual(server.received[-1], "QUIT")

    def test_open_while_connected_closes_the_old_connection(self):
        old, new = FakeFtpServer(), FakeFtpServer()
        with new:
            self.run_against(old, """
ftp.remoteport %d
ftp.open 127.0.0.1
ftp.username again
ftp.password %s
ftp.close
""" % (new.port, PASSWORD))
        self.assertEqual(old.received, ["USER tester", "PASS " + PASSWORD])
        self.assertTrue(old.closed_by_client)
        self.assertEqual(new.received, ["USER again", "PASS " + PASSWORD, "QUIT"])
        self.assertIn("Closing the earlier control connection", self.last_log)

    def test_open_after_a_refused_connect_has_no_connection_to_close(self):
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))  # bound, never listening: a connect is refused
        server = FakeFtpServer()
        text = "\n".join([
            "sys.onerrorgoto again", "ftp.remoteport %d" % refused.getsockname()[1],
            "ftp.open 127.0.0.1", ":again", "sys.onerrorgoto",
            "ftp.remoteport %d" % server.port, "ftp.open 127.0.0.1", "ftp.username second",
            "ftp.password " + PASSWORD, "ftp.close", ""])
        try:
            with server:
                result = self.run_orvex([self.script(text)], timeout=30)
        finally:
            refused.close()
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_OK, log)
        self.assertIn("Error Message: Network error OnAsync 10061,", log)
        self.assertEqual(server.received, ["USER second", "PASS " + PASSWORD, "QUIT"])
        self.assertNotIn("Closing the earlier control connection", log)

if __name__ == "__main__":
    unittest.main()
