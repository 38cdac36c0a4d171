"""A small scripted HTTP server for the faults that real servers never produce (headers that
arrive one byte per read, a status line without a blank, a header block that never ends, a body
cut short of its Content-Length, a connection reset mid-body, silence; over TLS, a connection
that ends without close_notify). It runs in a thread of
the test on 127.0.0.1 with a free port; every socket call has a time-out, so a test can never
hang on it.

`respond(session, request)` answers each connection; `request` is the raw request block. What
each connection sent is kept in `requests`. With `tls=(certificate, key)` every connection speaks
TLS; a session ends without close_notify unless `respond` calls `session.close_notify()`."""

import socket
import ssl
import struct
import threading
import time

TIMEOUT = 10.0


class Session:
    def __init__(self, conn):
        self.conn = conn

    def send(self, data):
        self.conn.sendall(data)

    def send_bytewise(self, data, pause=0.001):
        """One byte per write, each pushed out at once, so each arrives in a read of its own."""
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(len(data)):
            self.conn.sendall(data[i:i + 1])
            time.sleep(pause)

    def reset(self):
        """Closes with a reset instead of an orderly end."""
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()

    def close_notify(self):
        """Ends TLS cleanly before the connection closes; the client may hang up first."""
        try:
            self.conn.unwrap()
        except OSError:
            pass

    def hold(self, seconds):
        """Keeps the connection open and silent."""
        time.sleep(seconds)


class FakeHttpServer:
    def __init__(self, respond, tls=None):
        self.respond = respond
        self.context = None
        if tls:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*tls)
        self.requests = []
        self.errors = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(TIMEOUT + 5)
        self.listener.close()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(TIMEOUT)
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, conn):
        try:
            if self.context:
                conn = self.context.wrap_socket(conn, server_side=True)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
            self.requests.append(request)
            self.respond(Session(conn), request)
        except Exception as error:  # reported by the test through `errors`
            if not isinstance(error, (BrokenPipeError, ConnectionResetError)):
                self.errors.append(repr(error))
        finally:
            try:
                conn.close()
            except OSError:
                pass
