"""Real HTTP servers and a proxy for the end-to-end tests, each started as a direct child on
127.0.0.1 with a free port and a fresh folder: nginx (gzip on for HTTP/1.0 requests, so text
arrives compressed; a few fixed redirects under /r/, connections kept
for three requests under /few/ and for one idle second under /idle/), Python's http.server (HTTP/1.0 status lines) and tinyproxy, which forwards
to either. Each is a context manager; everything it writes stays in its own folder."""

import os
import shutil
import tempfile
import unittest

from harness import Server, start_server, wait_until

PYTHON = "/usr/bin/python3"


def _need_program(name):
    path = shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")
    if not path:
        raise unittest.SkipTest("%s is not installed (see .ci/packages.txt)" % name)
    return path


class HttpServer:
    """The files to serve live in `root`; put them there before or after the start."""

    def __init__(self, root=None, host="127.0.0.1"):
        self.host = host  # the address it listens on: 127.0.0.1 or ::1
        self.folder = tempfile.mkdtemp(prefix="orvex-http-")
        self.root = root or os.path.join(self.folder, "www")
        os.makedirs(self.root, exist_ok=True)
        self.port = None
        self.server = None

    def put_file(self, relative, data):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)
        return path

    def url(self, relative="", host="127.0.0.1"):
        return "http://%s:%d/%s" % (host, self.port, relative.lstrip("/"))

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.server:
            self.server.stop()
            self.server = None
        shutil.rmtree(self.folder, True)

    def server_log(self):
        return self.server.output().decode("latin-1") if self.server else ""


class Nginx(HttpServer):
    def start(self):
        nginx = _need_program("nginx")
        self.port, self.server = start_server(lambda port: self._serve(nginx, port))

    def _serve(self, nginx, port):
        f = self.folder
        # As root the workers would drop to nobody, who cannot read a private test folder.
        user = "user root;\n" if os.geteuid() == 0 else ""
        config = """daemon off;
worker_processes 1;
%(user)spid %(f)s/nginx.pid;
error_log %(f)s/error.log;
events { worker_connections 64; }
http {
  log_format orvex '$request|$http_host|$http_user_agent|$http_accept_encoding|$http_via|'
                   '$connection|$connection_requests';
  access_log %(f)s/access.log orvex;
  client_body_temp_path %(f)s/body;
  proxy_temp_path %(f)s/proxy;
  fastcgi_temp_path %(f)s/fastcgi;
  uwsgi_temp_path %(f)s/uwsgi;
  scgi_temp_path %(f)s/scgi;
  types { text/html html htm; text/plain txt; image/gif gif; image/png png;
          image/jpeg jpg; }
  default_type application/octet-stream;
  gzip on; gzip_http_version 1.0; gzip_proxied any; gzip_min_length 20; gzip_types text/plain;
  server { listen %(listen)s:%(port)d; root %(root)s; autoindex on;
    location = /r/rel { return 302 /files/index.html; }
    location = /r/chain { return 307 /r/chain2; }
    location = /r/chain2 { return 308 http://$http_host/files/index.html; }
    location = /r/loop { return 301 /r/loop; }
    location /few/ { keepalive_requests 3; }
    location /idle/ { keepalive_timeout 1s; }
    location /slow/ { limit_rate 1k; }
    location /paced/ { limit_rate 128k; }
  }
}
""" % {"user": user, "f": f, "port": port, "root": self.root,
       "listen": "[%s]" % self.host if ":" in self.host else self.host}
        return self._run(nginx, port, config)

    def _run(self, nginx, port, config):
        """nginx started on `port` with `config` as its nginx.conf."""
        f = self.folder
        with open(os.path.join(f, "nginx.conf"), "w") as out:
            out.write(config)
        return Server([nginx, "-c", os.path.join(f, "nginx.conf"),
                       "-e", os.path.join(f, "error.log")],
                      port=port, log=os.path.join(f, "stdout.log"))

    def requests(self):
        """Each request as (request line, Host, User-Agent, Accept-Encoding, Via)."""
        return [fields[:5] for fields in self._access_log()]

    def connections(self):
        """The connection number of each request, in the order they were logged."""
        return [fields[5] for fields in self._access_log()]

    def wait_logged(self, count, timeout=30):
        """The requests, once `count` are logged (or `timeout` s passed): nginx logs each once
        its answer is out, so a client may have ended before the line is written."""
        wait_until(lambda: len(self._access_log()) >= count, timeout)
        return self.requests()

    def wait_requested(self, *lines, timeout=30):
        """The requests, once each of `lines` (a request line, its version left off or not) is
        logged (or `timeout` s passed)."""
        def seen():
            logged = set()
            for request in self.requests():
                logged.add(request[0])
                logged.add(request[0].rsplit(" ", 1)[0])
            return all(line in logged for line in lines)
        wait_until(seen, timeout)
        return self.requests()

    def _access_log(self):
        try:
            with open(os.path.join(self.folder, "access.log"), encoding="latin-1") as f:
                return [tuple(line.split("|")) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []


class PythonHttp(HttpServer):
    def start(self):
        self.port, self.server = start_server(lambda port: Server(
            [PYTHON, "-m", "http.server", str(port), "--bind", self.host,
             "--directory", self.root],
            port=port, log=os.path.join(self.folder, "requests.log")))


class Tinyproxy:
    """A forwarding proxy on a free port; `log()` holds what it forwarded."""

    def __init__(self, host="127.0.0.1"):
        self.host = host  # where it listens and whom it serves: 127.0.0.1 or ::1
        self.folder = tempfile.mkdtemp(prefix="orvex-proxy-")
        self.port = None
        self.server = None

    def _extra_config(self):
        """Lines a kind of proxy adds to the config."""
        return ""

    def __enter__(self):
        tinyproxy = _need_program("tinyproxy")
        f = self.folder
        os.chmod(f, 0o755)

        def serve(port):
            with open(os.path.join(f, "tinyproxy.conf"), "w") as out:
                out.write('Port %d\nListen %s\nAllow %s\n'
                          'LogFile "%s/tinyproxy.log"\nLogLevel Info\n'
                          'PidFile "%s/tinyproxy.pid"\nTimeout 30\nMaxClients 20\n%s'
                          % (port, self.host, self.host, f, f, self._extra_config()))
            return Server([tinyproxy, "-d", "-c", os.path.join(f, "tinyproxy.conf")],
                          port=port, log=os.path.join(f, "stdout.log"))

        self.port, self.server = start_server(serve)
        return self

    def __exit__(self, *exc):
        if self.server:
            self.server.stop()
        shutil.rmtree(self.folder, True)

    def log(self):
        try:
            with open(os.path.join(self.folder, "tinyproxy.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""
