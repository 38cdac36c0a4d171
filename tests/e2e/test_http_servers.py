"""The http group against real servers on loopback: nginx (which compresses text for HTTP/1.0
requests) and Python's http.server, each directly and through tinyproxy."""

import os
import re
import unittest

from harness import EXIT_ERROR, EXIT_OK, OrvexCase
from httpservers import Nginx, PythonHttp, Tinyproxy

BINARY = os.urandom(3 * 1024 * 1024 + 17)
TEXT = "".join("line %d of a text nginx sends compressed\n" % i for i in range(2000))
# A page with links of three image types, a climb to the parent, a root link, single quotes
# (not a link), another scheme and a link on its last line without a line end.
PAGE = ('<html><body>\n<img src="a.gif"> <IMG SRC="b.png">\n<img src="pics/c.jpg">\n'
        "<img src='quoted.gif'>\n<a href=\"../up.gif\">up</a>\n<a href=\"/root.gif\">r</a>\n"
        '<a href="mailto:someone@example.org">mail</a>\n<a href="ftp://127.0.0.1/s.gif">s</a>\n'
        '<a href="last.gif">last</a>')


class HttpServerCases:
    """The cases every server runs, directly or through the proxy."""

    server_class = None
    proxied = False

    def setUp(self):
        super().setUp()
        self.server = self.server_class()
        self.server.put_file("files/data.bin", BINARY)
        self.server.put_file("files/text.txt", TEXT)
        self.server.put_file("files/index.html", "<html>index</html>\n")
        self.server.put_file("site/pages/page.html", PAGE)
        self.server.put_file("site/pages/crlf.html", PAGE.replace("\n", "\r\n"))
        for name in ("a.gif", "b.png", "pics/c.jpg", "last.gif", "quoted.gif"):
            self.server.put_file("site/pages/" + name, "image " + name)
        self.server.put_file("site/up.gif", "image up.gif")
        self.server.put_file("root.gif", "image root.gif")
        self.server.__enter__()
        self.addCleanup(self.server.__exit__)
        self.proxy = None
        if self.proxied:
            self.proxy = Tinyproxy().__enter__()
            self.addCleanup(self.proxy.__exit__)

    def folder(self, name):
        path = self.path(name)
        os.makedirs(path, exist_ok=True)
        return path

    def run_http(self, body, expect=EXIT_OK):
        """Runs the http lines against the server; URLs are written with HOST for host:port."""
        if self.proxied:
            head = "http.proxy 127.0.0.1\nhttp.proxyport %d\n" % self.proxy.port
            host = "127.0.0.1:%d" % self.server.port
        else:
            head = "http.remoteport %d\n" % self.server.port
            host = "127.0.0.1"
        text = "sys.setting loglevel=6\n" + head + body.replace("HOST", host)
        result = self.run_script(text, timeout=60)
        log = "\n".join(result.log_lines())
        self.assertEqual(result.returncode, expect, log[-3000:])
        return log

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def test_files_arrive_whole_under_the_names_chosen(self):
        self.folder("in")
        log = self.run_http("""http.localpath %s
http.get http://HOST/files/data.bin
http.get HTTP://HOST/files/text.txt
http.get http://HOST/files/
http.localpath %s
http.get http://HOST/files/index.html
""" % (self.path("in"), self.path("in", "named.htm")))
        self.assertEqual(self.read("in", "data.bin"), BINARY)
        self.assertEqual(self.read("in", "text.txt"), TEXT.encode())
        self.assertEqual(self.read("in", "named.htm"), b"<html>index</html>\n")
        self.assertEqual(self.read("in", "default.htm"), b"<html>index</html>\n")
        self.assertEqual(sorted(os.listdir(self.path("in"))),
                         ["data.bin", "default.htm", "named.htm", "text.txt"])
        self.assertRegex(log, r"\(R\)\[HTTP\]HTTP/1\.[01] 200 OK")
        if self.proxied:
            url = "http://127.0.0.1:%d/files/data.bin" % self.server.port
            self.assertIn("(S)[HTTP]GET %s" % url, log)
            self.assertIn("GET %s HTTP/1.1" % url, self.proxy.log())
        else:
            self.assertIn("(S)[HTTP]GET /files/data.bin", log)

    def test_a_local_path_that_changes_kind_between_gets_is_seen_each_time(self):
        # The folder seen by one get is no longer asked about, unless a file cannot be made.
        out = self.folder("out")
        self.run_http("""http.localpath {out}
http.get http://HOST/files/index.html
sys.runsync32 sh -c 'rm -r {out} && printf old > {out}'
http.get http://HOST/files/text.txt
sys.runsync32 sh -c 'mv {out} {out}.txt && mkdir {out}'
http.get http://HOST/files/data.bin
""".format(out=out))
        self.assertEqual(self.read("out.txt"), TEXT.encode())
        self.assertEqual(os.listdir(out), ["data.bin"])
        self.assertEqual(self.read("out", "data.bin"), BINARY)

    def test_redirect_to_the_folder_is_followed_and_saved_under_the_name_asked(self):
        self.folder("in")
        with open(self.path("in", "files"), "wb") as f:
            f.write(b"yesterday")
        log = self.run_http("http.localpath %s\nhttp.get http://HOST/files\n" % self.path("in"))
        self.assertRegex(log, r"\(R\)\[HTTP\]HTTP/1\.[01] 301 ")
        self.assertRegex(log, r"Redirect to http://127\.0\.0\.1(:\d+)?/files/")
        self.assertEqual(os.listdir(self.path("in")), ["files"])
        self.assertEqual(self.read("in", "files"), b"<html>index</html>\n")

    def test_error_status_fails_or_passes_and_leaves_no_file(self):
        self.folder("in")
        log = self.run_http("http.localpath %s\nhttp.get http://HOST/missing.txt\n"
                            % self.path("in"), expect=EXIT_ERROR)
        self.assertRegex(log, r"Error Message: Last response from server reported an error: "
                              r"HTTP/1\.[01] 404 ")
        self.assertEqual(os.listdir(self.path("in")), [])
        self.run_http("""http.localpath %s
http.setting getcannotfail
http.get http://HOST/missing.txt
http.setting getcanfail
http.get http://HOST/files/index.html
""" % self.path("in"))
        self.assertEqual(os.listdir(self.path("in")), ["index.html"])

    def test_mget_queues_the_links_that_pass_the_pattern(self):
        self.folder("in")
        log = self.run_http("""http.localpath %s
http.pattern *.gif
http.notpattern up*
http.mget http://HOST/site/pages/page.html
""" % self.path("in"))
        self.assertEqual(sorted(os.listdir(self.path("in"))), ["a.gif", "last.gif", "root.gif"])
        self.assertEqual(self.read("in", "last.gif"), b"image last.gif")
        self.assertIn("Link passed over, its scheme is mailto", log)
        self.assertIn("Link passed over, its scheme is ftp", log)
        self.assertNotIn("quoted.gif", log)

    def test_mgetc_skips_existing_files_and_climbs_to_the_parent(self):
        for page in ("page.html", "crlf.html"):  # LF line ends, then CR LF
            with self.subTest(page=page):
                target = self.folder("in-" + page)
                with open(os.path.join(target, "b.png"), "wb") as f:
                    f.write(b"kept")
                self.run_http("""http.localpath %s
http.pattern *.png,*.jpg,up.gif
http.mgetc http://HOST/site/pages/%s
""" % (target, page))
                self.assertEqual(sorted(os.listdir(target)), ["b.png", "c.jpg", "up.gif"])
                self.assertEqual(self.read(target, "b.png"), b"kept")
                self.assertEqual(self.read(target, "c.jpg"), b"image pics/c.jpg")
                self.assertEqual(self.read(target, "up.gif"), b"image up.gif")

    def test_other_schemes_are_refused_before_any_connection(self):
        for url in ("ftp://HOST/files/index.html", "gopher://HOST/files/index.html"):
            with self.subTest(url=url):
                log = self.run_http("http.get %s\n" % url, expect=EXIT_ERROR)
                scheme = url.split(":")[0]
                self.assertIn("Error Message: Unsupported URL scheme %s" % scheme, log)
                self.assertNotIn("HTTP Connect", log)
        if self.proxied:
            self.assertNotIn("Request (file descriptor", self.proxy.log())


    def test_bare_host_with_its_port_through_the_proxy(self):
        if not self.proxied:
            self.skipTest("without a proxy the port stays in the host name")
        self.folder("in")
        log = self.run_http("http.localpath %s\nhttp.get 127.0.0.1:%d/files/index.html\n"
                            % (self.path("in"), self.server.port))
        self.assertEqual(self.read("in", "index.html"), b"<html>index</html>\n")
        self.assertIn("(S)[HTTP]GET http://127.0.0.1:%d/files/index.html" % self.server.port, log)


class NginxDirect(HttpServerCases, OrvexCase):
    server_class = Nginx

    def put_page(self, folder, count):
        names = ["f%d.txt" % i for i in range(count)]
        for name in names:
            self.server.put_file("%s/%s" % (folder, name), "file %s of %s" % (name, folder))
        self.server.put_file(folder + "/index.html",
                             "".join('<a href="%s">\n' % name for name in names))
        return names

    def test_kept_connections_serve_whole_batches(self):
        names = self.put_page("many", 8)
        few = self.put_page("few", 7)
        for setting, folder in (("http11", "kept"), ("http10", "new")):
            with self.subTest(setting=setting):
                before = len(self.server.requests())
                self.run_http("http.setting %s\nhttp.localpath %s\n"
                              "http.mget http://HOST/many/index.html\n"
                              "http.get http://HOST/files/index.html\n"
                              % (setting, self.path(folder)))
                self.assertEqual(sorted(os.listdir(self.path(folder))),
                                 sorted(names + ["index.html"]))
                self.server.wait_logged(before + 10)
                connections = self.server.connections()[before:]
                self.assertEqual(len(connections), 10)
                if not self.proxied:  # one for everything, or one for each request
                    self.assertEqual(len(set(connections)), 1 if setting == "http11" else 10)
        # A server that closes after every third request is reconnected without a word.
        before = len(self.server.requests())
        log = self.run_http("http.localpath %s\nhttp.mget http://HOST/few/index.html\n"
                            % self.path("few"))
        self.assertEqual(sorted(os.listdir(self.path("few"))), sorted(few))
        self.assertEqual(self.read("few", "f6.txt"), b"file f6.txt of few")
        self.server.wait_logged(before + 8)
        if not self.proxied:
            self.assertEqual(len(set(self.server.connections()[before:])), 3)
        self.assertNotIn("Error", log)

    def test_connection_closed_while_idle_is_reopened(self):
        self.server.put_file("idle/a.txt", "a")
        self.server.put_file("idle/b.txt", "b")
        self.folder("in")
        self.run_http("http.localpath %s\nhttp.get http://HOST/idle/a.txt\n"
                      "wait.delayseconds 3\nhttp.get http://HOST/idle/b.txt\n" % self.path("in"))
        self.assertEqual(sorted(os.listdir(self.path("in"))), ["a.txt", "b.txt"])
        self.server.wait_requested("GET /idle/a.txt", "GET /idle/b.txt")
        if not self.proxied:
            self.assertEqual(len(set(self.server.connections()[-2:])), 2)

    def test_compressed_text_is_decoded_and_the_request_names_the_server(self):
        self.folder("in")
        log = self.run_http("http.localpath %s\nhttp.get http://HOST/files/text.txt\n"
                            % self.path("in"))
        self.assertEqual(self.read("in", "text.txt"), TEXT.encode())
        self.assertIn("Decoding the compressed body", log)  # nginx did compress it
        self.server.wait_logged(1)
        request, host, agent, encoding, via = self.server.requests()[-1]
        self.assertEqual(request, "GET /files/text.txt HTTP/1.1")
        self.assertEqual((agent, encoding), ("Orvex v0.9g", "gzip, deflate"))
        if self.proxied:
            self.assertEqual(host, "127.0.0.1:%d" % self.server.port)
            self.assertIn("tinyproxy", via)
        else:
            self.assertEqual((host, via), ("127.0.0.1:%d" % self.server.port, "-"))

    def test_redirects_relative_chained_and_looping(self):
        self.folder("in")
        with open(self.path("in", "loop"), "wb") as f:
            f.write(b"yesterday")
        log = self.run_http("""http.localpath %s
http.get http://HOST/r/rel
http.get http://HOST/r/chain
""" % self.path("in"))
        self.assertEqual(self.read("in", "rel"), b"<html>index</html>\n")
        self.assertEqual(self.read("in", "chain"), b"<html>index</html>\n")
        self.assertIn("/r/chain2", log)
        log = self.run_http("http.localpath %s\nhttp.get http://HOST/r/loop\n" % self.path("in"),
                            expect=EXIT_ERROR)
        self.assertRegex(log, r"Error Message: A redirect loop: http://127\.0\.0\.1:\d+/r/loop")
        self.assertEqual(self.read("in", "loop"), b"yesterday")
        if self.proxied:  # every hop went through the proxy
            self.assertIn("/r/chain2 HTTP/1.1", self.proxy.log())

    def test_url_forms_reach_the_right_files(self):
        self.server.put_file("files/a b.txt", "blank")
        self.server.put_file("files/q.txt", "query")
        self.server.put_file("files/caf\xc3\xa9.txt".encode("latin-1").decode("utf-8"), "cafe")
        self.server.put_file("..1/x.gif", "dots")
        self.server.put_file("files/links.html",
                             '<a href="a b.txt#part">\n<a href="q.txt?x=1&amp;y=%2F">\n'
                             '<a href="#top"><a href="/..1/x.gif"><a href="caf&#xe9;.txt">\n')
        self.folder("in")
        self.folder("page")
        # The URL's port wins over remoteport; the fragment is never sent nor saved.
        log = self.run_http("""http.localpath %s
http.remoteport 1
http.get http://127.0.0.1:%d/files/index.html#v2
http.localpath %s
http.mget http://127.0.0.1:%d/files/links.html
""" % (self.path("in"), self.server.port, self.path("page"), self.server.port))
        self.assertEqual(os.listdir(self.path("in")), ["index.html"])
        self.assertEqual(sorted(os.listdir(self.path("page"))),
                         sorted(["a b.txt", "q.txt?x=1&y=%2F", "x.gif", "caf\xe9.txt"]))
        self.assertEqual(self.read("page", "x.gif"), b"dots")
        self.assertEqual(self.read("page", "a b.txt"), b"blank")
        self.assertIn("Link passed over, it points into the page: #top", log)
        expected = ("GET /files/index.html HTTP/1.1", "GET /files/a%20b.txt HTTP/1.1",
                    "GET /files/q.txt?x=1&y=%2F HTTP/1.1", "GET /..1/x.gif HTTP/1.1",
                    "GET /files/caf%C3%A9.txt HTTP/1.1")
        requests = [r[0] for r in self.server.wait_requested(*expected)]
        for line in expected:
            self.assertIn(line, requests)

    def test_mget_makes_its_folder_and_refuses_a_file(self):
        self.server.put_file("files/links.html", '<a href="index.html">\n')
        nested = self.path("new", "deeper")
        log = self.run_http("http.localpath %s\nhttp.mget http://HOST/files/links.html\n"
                            % nested)
        self.assertEqual(os.listdir(nested), ["index.html"])
        self.assertIn("Local folder %s created" % nested, log)
        # A short relative local path is a folder like any other.
        log = self.run_http("http.localpath in\nhttp.mget http://HOST/files/links.html\n")
        self.assertEqual(os.listdir(self.path("in")), ["index.html"])
        with open(self.path("plain"), "wb") as f:
            f.write(b"kept")
        log = self.run_http("http.localpath %s\nhttp.mget http://HOST/files/links.html\n"
                            % self.path("plain"), expect=EXIT_ERROR)
        self.assertIn("is a file, not a folder", log)
        self.assertEqual(self.read("plain"), b"kept")


class NginxProxied(NginxDirect):
    proxied = True


class PythonDirect(HttpServerCases, OrvexCase):
    server_class = PythonHttp

    def test_bare_host_and_the_port_in_the_url(self):
        self.folder("in")
        self.run_http("http.localpath %s\nhttp.get 127.0.0.1/files/index.html\n"
                      "http.remoteport 1\nhttp.get 127.0.0.1:%d/files/data.bin\n"
                      % (self.path("in"), self.server.port))
        self.assertEqual(sorted(os.listdir(self.path("in"))), ["data.bin", "index.html"])
        self.assertEqual(self.read("in", "data.bin"), BINARY)


class PythonProxied(HttpServerCases, OrvexCase):
    server_class = PythonHttp
    proxied = True


if __name__ == "__main__":
    unittest.main()
