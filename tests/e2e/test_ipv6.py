"""Every network group over IPv6 on ::1: vsftpd (listen_ipv6) and pyftpdlib in passive and port
mode, nginx on [::1] directly and through tinyproxy on ::1, the SMTP sink on ::1, names whose
first address refuses (orvex under a mount namespace with its own hosts and address-order
files), the automation interface, and scripted FTP peers for what real servers never do: a
refused EPSV on IPv4, and an EPSV reply that a data connection must follow to the control
peer."""

import hashlib
import os
import shutil
import socket
import subprocess
import unittest

import ftpservers
from fakecase import FakeFtpCase, PASSWORD
from fakeftp import FakeFtpServer, stranger_first
from harness import EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase, ipv6_loopback
from httpservers import Nginx, Tinyproxy
from smtpsink import Sink
from test_automation import AutomationCase

MODES = ("port", "passive")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def needs_ipv6(case):
    return unittest.skipUnless(ipv6_loopback(), "no IPv6 loopback here")(case)


@needs_ipv6
class RealFtpServers(OrvexCase):
    """Both FTP servers on ::1, reached by literal, in both modes: a get, a put and a listing."""

    def start(self, server_class):
        server = server_class(host="::1").start()
        self.addCleanup(server.stop)
        return server

    def run_ftp(self, server, mode, body, host="::1", expect=EXIT_OK):
        text = "\n".join(["sys.setting loglevel=6", "ftp.setting " + mode,
                          "ftp.remoteport %d" % server.port, "ftp.open " + host,
                          "ftp.username " + server.user, "ftp.password " + server.password,
                          body.strip("\n"), "ftp.close", ""])
        result = self.run_orvex([self.script(text, name="job-%s.orx" % mode)], timeout=60)
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, expect,
                         "%s\n--- server\n%s" % (log[-4000:], server.server_log()[-2000:]))
        return log

    def transfers(self, server, opens):
        data = os.urandom(2 * 1024 * 1024 + 321)
        server.put_file("pub/down.bin", data)
        server.put_file("pub/other.txt", b"x")
        for mode, host in zip(MODES, opens):
            with self.subTest(mode=mode, host=host):
                folder = self.path(mode)
                os.makedirs(folder)
                with open(os.path.join(folder, "up.bin"), "wb") as f:
                    f.write(data[::-1])
                log = self.run_ftp(server, mode, """
ftp.binary
ftp.localpath %(d)s
ftp.get pub/down.bin
ftp.remotepath up-%(m)s.bin
ftp.put %(d)s/up.bin
ftp.localpath %(d)s/list.txt
ftp.list pub
""" % {"d": folder, "m": mode}, host=host)
                with open(os.path.join(folder, "down.bin"), "rb") as f:
                    self.assertEqual(sha(f.read()), sha(data))
                with open(server.path("up-%s.bin" % mode), "rb") as f:
                    self.assertEqual(sha(f.read()), sha(data[::-1]))
                with open(os.path.join(folder, "list.txt"), "rb") as f:
                    listing = f.read()
                self.assertIn(b"down.bin", listing)
                self.assertIn(b"other.txt", listing)
                if mode == "passive":
                    self.assertIn("(S)[FTP]EPSV", log)
                    self.assertNotIn("(S)[FTP]PASV", log)
                else:
                    self.assertIn("(S)[FTP]EPRT |2|::1|", log)
                    self.assertNotIn("(S)[FTP]PORT", log)
                self.assertIn("Connected to ::1 port %d" % server.port, log)

    def test_vsftpd_over_ipv6(self):
        self.transfers(self.start(ftpservers.Vsftpd), ("::1", "[::1]"))

    def test_pyftpdlib_over_ipv6(self):
        self.transfers(self.start(ftpservers.Pyftpdlib), ("[::1]", "::1"))


@needs_ipv6
class EpsvPeers(FakeFtpCase):
    """What no real server here does: refuse EPSV/EPRT on IPv4, or be followed by its EPSV reply."""

    def test_ipv4_stays_on_pasv_and_port_unless_told(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                server = FakeFtpServer()
                server.files["a.bin"] = b"plain old IPv4"
                folder = self.folder(mode)
                self.run_against(server, "ftp.localpath %s\nftp.get a.bin\nftp.close" % folder,
                                 mode=mode)
                self.assertIn("PASV" if mode == "passive" else "PORT", " ".join(server.received))
                self.assertFalse([l for l in server.received if l.startswith(("EPSV", "EPRT"))])

    def test_a_refused_epsv_or_eprt_falls_back_once_for_the_session(self):
        for mode, extended, plain in (("passive", "EPSV", "PASV"), ("port", "EPRT", "PORT")):
            with self.subTest(mode=mode):
                server = FakeFtpServer()
                server.files["a.bin"] = b"first" * 1000
                server.files["b.bin"] = b"second" * 1000
                folder = self.folder(mode)
                self.run_against(server, """ftp.setting epsv
ftp.localpath %s
ftp.get a.bin
ftp.get b.bin
ftp.close""" % folder, mode=mode)
                with open(os.path.join(folder, "a.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"first" * 1000)
                with open(os.path.join(folder, "b.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"second" * 1000)
                words = [l.split(" ")[0] for l in server.received]
                # The fake answers 502 to both: asked once, then the plain command each time.
                self.assertEqual(words.count(extended), 1, server.received)
                self.assertEqual(words.count(plain), 2, server.received)
                self.assertLess(words.index(extended), words.index(plain))

    def test_the_eprt_listener_takes_only_the_servers_address(self):
        # Over IPv4 with epsv set, so a stranger can come from another loopback address.
        server = self.epsv_server("127.0.0.1")
        data = server.files["a.bin"]
        refused = []
        server.handlers["RETR"] = stranger_first(data, refused)
        folder = self.folder("stranger")
        log = self.run_against(server, "ftp.setting epsv\nftp.localpath %s\nftp.get a.bin\n"
                               "ftp.close" % folder)
        self.assertEqual(refused, [True])
        self.assertIn("(I)[FTP]Data connection from 127.0.0.2 refused: not the server's address",
                      log)
        self.assertEqual(server.eprt, ("1", "127.0.0.1"))
        with open(os.path.join(folder, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_over_ipv6_a_refused_epsv_fails_the_step_since_pasv_cannot_follow(self):
        server = FakeFtpServer(host="::1")  # it answers 502 to EPSV
        folder = self.folder("six")
        text = "\n".join(["ftp.setting passive", "ftp.remoteport %d" % server.port,
                          "ftp.open ::1", "ftp.username tester", "ftp.password " + PASSWORD,
                          "ftp.localpath " + folder, "ftp.get a.bin", ""])
        with server:
            result = self.run_orvex([self.script(text)], timeout=30)
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_ERROR, log)
        self.assertIn("Last response from server reported an error: 502", log)
        self.assertIn("EPSV", server.received)
        self.assertNotIn("PASV", server.received)

    def test_noepsv_goes_back_to_pasv(self):
        server = FakeFtpServer()
        server.files["a.bin"] = b"data"
        folder = self.folder("x")
        self.run_against(server, "ftp.setting epsv\nftp.setting noepsv\nftp.localpath %s\n"
                         "ftp.get a.bin\nftp.close" % folder, mode="passive")
        self.assertIn("PASV", server.received)
        self.assertNotIn("EPSV", server.received)

    def epsv_server(self, host):
        server = FakeFtpServer(host=host)
        server.files["a.bin"] = os.urandom(100000)
        server.handlers["EPSV"] = lambda s, a: s.passive_reply(
            "229 Entering Extended Passive Mode (|||PORT|)\r\n")

        def eprt(session, argument):
            mark = argument[0]
            _, family, address, port, _ = argument.split(mark)
            session.port_address = (address, int(port))
            server.eprt = (family, address)
            session.send(b"200 EPRT command successful\r\n")

        server.handlers["EPRT"] = eprt
        return server

    def test_epsv_data_goes_to_the_control_peer(self):
        for host, extra in (("::1", ""), ("127.0.0.1", "ftp.setting epsv\n")):
            with self.subTest(host=host):
                server = self.epsv_server(host)
                folder = self.folder(host.replace(":", "_"))
                text = "\n".join(["sys.setting loglevel=6", "ftp.setting passive",
                                  "ftp.remoteport %d" % server.port, "ftp.open " + host,
                                  "ftp.username tester", "ftp.password " + PASSWORD,
                                  extra + "ftp.localpath " + folder, "ftp.get a.bin",
                                  "ftp.close", ""])
                with server:
                    result = self.run_orvex([self.script(text)], timeout=30)
                log = "\n".join(result.log_lines())
                self.assertEqual(server.errors, [], log)
                self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
                self.assertIn("EPSV", server.received)
                self.assertEqual(server.data_peers, [host])
                with open(os.path.join(folder, "a.bin"), "rb") as f:
                    self.assertEqual(f.read(), server.files["a.bin"])

    def test_eprt_names_our_address_of_the_control_connection(self):
        server = self.epsv_server("::1")
        server.files["a.bin"] = b"port mode over IPv6"
        folder = self.folder("eprt")
        text = "\n".join(["sys.setting loglevel=6", "ftp.setting port",
                          "ftp.remoteport %d" % server.port, "ftp.open [::1]",
                          "ftp.username tester", "ftp.password " + PASSWORD,
                          "ftp.localpath " + folder, "ftp.get a.bin", "ftp.close", ""])
        with server:
            result = self.run_orvex([self.script(text)], timeout=30)
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
        eprt = [l for l in server.received if l.startswith("EPRT")]
        self.assertEqual(len(eprt), 1, server.received)
        self.assertTrue(eprt[0].startswith("EPRT |2|::1|"), eprt)
        with open(os.path.join(folder, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), b"port mode over IPv6")


@needs_ipv6
class Web(OrvexCase):
    """nginx on [::1]: bracketed URLs, with the port in the URL or from http.remoteport, a
    harvested bracketed link, and the Host header as the URL wrote it; tinyproxy on ::1."""

    def setUp(self):
        super().setUp()
        self.web = Nginx(host="::1")
        self.web.put_file("files/data.bin", os.urandom(300000))
        self.web.put_file("page/a.gif", "image a")
        self.web.__enter__()
        self.addCleanup(self.web.__exit__)
        self.web.put_file("page/index.html", '<img src="http://[::1]:%d/page/a.gif">\n'
                          % self.web.port)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def test_bracketed_urls_and_a_harvested_link(self):
        os.makedirs(self.path("in"))
        result = self.run_script("""sys.setting loglevel=6
http.remoteport %(p)d
http.localpath %(d)s
http.get http://[::1]/files/data.bin
http.mget http://[::1]/page/index.html
""" % {"p": self.web.port, "d": self.path("in")})
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
        with open(self.web.root + "/files/data.bin", "rb") as f:
            self.assertEqual(self.read("in", "data.bin"), f.read())
        self.assertEqual(self.read("in", "a.gif"), b"image a")
        logged = self.web.wait_requested("GET /files/data.bin", "GET /page/index.html",
                                         "GET /page/a.gif")
        hosts = {request[1] for request in logged}
        self.assertEqual(hosts, {"[::1]:%d" % self.web.port})

    def test_through_tinyproxy_on_ipv6(self):
        with Tinyproxy(host="::1") as proxy:
            for proxy_host in ("::1", "[::1]"):
                with self.subTest(proxy=proxy_host):
                    folder = self.path("in-" + proxy_host.strip("[]:") + str(len(proxy_host)))
                    os.makedirs(folder)
                    result = self.run_script("""sys.setting loglevel=6
http.proxy %(ph)s
http.proxyport %(pp)d
http.localpath %(d)s
http.get http://[::1]:%(p)d/files/data.bin
""" % {"ph": proxy_host, "pp": proxy.port, "p": self.web.port, "d": folder})
                    log = "\n".join(result.log_lines())
                    self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
                    with open(self.web.root + "/files/data.bin", "rb") as f:
                        with open(os.path.join(folder, "data.bin"), "rb") as g:
                            self.assertEqual(g.read(), f.read())
            self.assertEqual(proxy.log().count("GET http://[::1]:%d/files/data.bin"
                                               % self.web.port), 2, proxy.log())


@needs_ipv6
class Mail(OrvexCase):
    def test_the_sink_on_ipv6(self):
        sink = Sink(self.path("sink"), host="::1")
        self.addCleanup(sink.stop)
        for number, server in enumerate(("::1", "[::1]")):
            result = self.run_script("""sys.setting loglevel=6
smtp.server %s
smtp.setting port=%d
smtp.domain client.test
smtp.from a@client.test
smtp.to b%d@sink.test
smtp.subject over IPv6
smtp.message hello
smtp.send
""" % (server, sink.port, number))
            log = "\n".join(result.log_lines())
            self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
            self.assertIn("Connected to ::1 port %d" % sink.port, log)
        messages = sink.messages()
        self.assertEqual([m[0]["rcpt_tos"] for m in messages], [["b0@sink.test"], ["b1@sink.test"]])
        self.assertIn(b"hello", messages[0][1])


@needs_ipv6
class Automation(AutomationCase):
    """The automation interface's ftp and http calls reach servers on ::1 as the script does."""

    def test_ftp_and_http_calls_over_ipv6(self):
        ftp = ftpservers.Pyftpdlib(host="::1").start()
        self.addCleanup(ftp.stop)
        ftp.put_file("a.txt", b"over the bus and IPv6\r\n" * 100)
        web = Nginx(host="::1")
        web.put_file("b.txt", "web over IPv6\n")
        web.__enter__()
        self.addCleanup(web.__exit__)
        local = self.path("in")
        os.makedirs(local)
        self.start_server()
        _, app = self.client()
        for group, command, argument in (
                ("ftp", "setting", "passive"), ("ftp", "remoteport", str(ftp.port)),
                ("ftp", "open", "::1"), ("ftp", "username", ftp.user),
                ("ftp", "password", ftp.password), ("ftp", "localpath", local),
                ("ftp", "get", "a.txt"), ("ftp", "close", ""),
                ("http", "localpath", local),
                ("http", "get", "http://[::1]:%d/b.txt" % web.port)):
            self.assertTrue(self.call(app, group, command, argument), self.last_error(app))
        with open(os.path.join(local, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"over the bus and IPv6\r\n" * 100)
        with open(os.path.join(local, "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"web over IPv6\n")


HOSTS = """127.0.0.1 localhost
::1 dual.test
127.0.0.1 dual.test
::1 six.test
"""
# Native IPv6 before IPv4 whatever the machine's own file says.
GAI = "precedence ::1/128 50\nprecedence ::/0 40\nprecedence ::ffff:0:0/96 10\n"


@needs_ipv6
class Names(OrvexCase):
    """orvex under a mount namespace of its own whose /etc/hosts, nsswitch.conf and gai.conf
    give dual.test ::1 first and 127.0.0.1 second; the machine's files stay untouched."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a mount namespace")
        for name in ("hosts", "nsswitch.conf", "gai.conf"):
            if not os.path.isfile("/etc/" + name):
                self.skipTest("/etc/%s is missing: nothing to mount over" % name)
        for name, text in (("hosts", HOSTS), ("nsswitch.conf", "hosts: files\n"),
                           ("gai.conf", GAI)):
            self.write("etc/" + name, text)

    def run_named(self, text, expect=EXIT_OK):
        script = self.script(text)
        mounts = " && ".join("mount --bind %s /etc/%s" % (self.path("etc", n), n)
                             for n in ("hosts", "nsswitch.conf", "gai.conf"))
        proc = subprocess.run(["unshare", "-m", "sh", "-c", mounts + ' && exec "$0" "$1"',
                               ORVEX, script], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        with open(script + ".log", "rb") as f:
            log = f.read().decode("latin-1").replace("\r\n", "\n")
        self.assertEqual(proc.returncode, expect, log[-3000:] + proc.stderr.decode())
        return log

    def test_the_second_address_serves_when_the_first_refuses(self):
        server = ftpservers.Pyftpdlib().start()  # 127.0.0.1 only: ::1 refuses
        self.addCleanup(server.stop)
        server.put_file("a.txt", b"reached over IPv4")
        log = self.run_named("""sys.setting loglevel=6
ftp.setting passive
ftp.remoteport %d
ftp.open dual.test
ftp.username %s
ftp.password %s
ftp.localpath %s
ftp.get a.txt
ftp.close
""" % (server.port, server.user, server.password, self.dir))
        self.assertIn("::1 port %d: " % server.port, log)
        self.assertIn("Connected to 127.0.0.1 port %d" % server.port, log)
        self.assertLess(log.index("::1 port %d: " % server.port),
                        log.index("Connected to 127.0.0.1"))
        with open(self.path("a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"reached over IPv4")
        # Over IPv4 the wire is as before: PASV, not EPSV.
        self.assertIn("(S)[FTP]PASV", log)

    def test_every_address_refusing_names_the_host_the_port_and_the_last_reason(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))  # bound, never listening
        self.addCleanup(closed.close)
        port = closed.getsockname()[1]
        log = self.run_named("ftp.remoteport %d\nftp.open dual.test\n" % port,
                             expect=EXIT_ERROR)
        error = [l for l in log.splitlines() if "Error Message:" in l]
        self.assertEqual(len(error), 1, log)
        self.assertIn("dual.test port %d" % port, error[0])
        self.assertIn("127.0.0.1", error[0])
        self.assertIn("10061", error[0])

    def test_an_ipv6_only_name_reaches_an_ipv6_server(self):
        web = Nginx(host="::1")
        web.put_file("x.txt", "six only")
        web.__enter__()
        self.addCleanup(web.__exit__)
        self.run_named("http.remoteport %d\nhttp.localpath %s\nhttp.get http://six.test/x.txt\n"
                       % (web.port, self.dir))
        with open(self.path("x.txt"), "rb") as f:
            self.assertEqual(f.read(), b"six only")
        self.assertEqual(web.wait_logged(1)[0][1], "six.test:%d" % web.port)


if __name__ == "__main__":
    unittest.main()
