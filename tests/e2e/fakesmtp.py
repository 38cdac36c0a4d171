"""A small scripted SMTP server for the replies a real server will not give on demand: DATA
accepted with 250 instead of 354, MAIL or the end of the message refused, HELO refused, replies
split across writes. It runs in a thread of the test on 127.0.0.1 with a free port and serves
one connection; every socket call has a time-out, so a test can never hang on it.

`replies` maps a command word (HELO, MAIL, RCPT, DATA, END for the end of the message) to the
reply bytes; the others get a plain positive reply. Everything received is kept in `received`.
With `drip`, the server greets with those bytes every 10 ms and never ends its greeting (until
the client goes or TIMEOUT passes); an empty GREETING makes a server that never says a word.
With `close_in_data`, it closes the connection at the first line of the message data."""

import socket
import threading
import time

TIMEOUT = 10.0

DEFAULT = {"GREETING": b"220 fake.test ready\r\n", "HELO": b"250 fake.test\r\n",
           "MAIL": b"250 OK\r\n", "RCPT": b"250 OK\r\n", "DATA": b"354 go ahead\r\n",
           "END": b"250 queued\r\n"}


class FakeSmtpServer:
    def __init__(self, replies=None, drip=None, close_in_data=False):
        self.replies = dict(DEFAULT, **(replies or {}))
        self.drip = drip
        self.close_in_data = close_in_data
        self.closed = threading.Event()
        self.received = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def stop(self):
        self.listener.close()
        self.thread.join(TIMEOUT)

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(TIMEOUT)
        buffer = b""
        in_data = False
        try:
            if self.drip:
                deadline = time.monotonic() + TIMEOUT
                while time.monotonic() < deadline:
                    conn.sendall(self.drip)
                    time.sleep(0.01)
                return
            conn.sendall(self.replies["GREETING"])
            while True:
                while b"\n" not in buffer:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buffer += chunk
                line, buffer = buffer.split(b"\n", 1)
                line = line.rstrip(b"\r").decode("latin-1")
                if in_data:
                    if self.close_in_data:
                        return
                    if line == ".":
                        in_data = False
                        self.received.append("END")
                        conn.sendall(self.replies["END"])
                    continue
                self.received.append(line)
                word = line.split(" ")[0].split(":")[0].upper()
                if word == "QUIT":
                    return
                reply = self.replies.get(word, b"250 OK\r\n")
                conn.sendall(reply)
                in_data = word == "DATA" and reply.startswith(b"354")
        except OSError:
            return
        finally:
            conn.close()
            self.closed.set()
