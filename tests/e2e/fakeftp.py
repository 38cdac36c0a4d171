"""A small scripted FTP server for the faults that real servers never produce (replies cut
mid-code, two replies in one write, a 120 greeting, odd PASV replies, a foreign connection to
the PORT listener, a data connection dropped mid-transfer, a control connection closed while a
reply is awaited). It runs in a thread of the test on 127.0.0.1 (or the `host` given, ::1) with
a free port; every socket call has a time-out, so a test can never hang on it.

A command is answered by the default handler below unless the test puts its own function into
`handlers` (command word -> function(session, argument)). Everything received is kept in
`received` for the test to check."""

import socket
import threading

from peerwait import close_after_peer, wait_read

TIMEOUT = 10.0


class Session:
    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.buffer = b""
        self.port_address = None
        self.pasv_listener = None

    # --- control connection
    def send(self, data, until_read=False):
        """`until_read`: returns once the client has read the bytes, so what the scenario sends
        next (data, a close) comes after the client took them in."""
        self.conn.sendall(data)
        if until_read:
            wait_read(self.conn)

    def send_pieces(self, *pieces):
        """Each piece in its own write, the next only once the client has read the one before,
        so they arrive as separate reads."""
        for piece in pieces:
            self.conn.sendall(piece)
            wait_read(self.conn)

    def wait_next_line(self):
        """Until the client's next command has arrived, left for the session to answer: the
        client has given up what it was doing and gone on."""
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(4096)
            if not chunk:
                return
            self.buffer += chunk

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    # --- data connection
    def passive_reply(self, text=None):
        listener = socket.socket(self.server.family)
        listener.bind((self.server.host, 0))
        listener.listen(2)
        listener.settimeout(TIMEOUT)
        self.pasv_listener = listener
        port = listener.getsockname()[1]
        if text is None:
            text = "227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256)
        else:
            text = text.replace("P1", str(port // 256)).replace("P2", str(port % 256))
            text = text.replace("PORT", str(port))
        self.send(text.encode())

    def open_data(self, source=None):
        """The data connection: accepted in passive mode, made to the PORT address otherwise."""
        if self.pasv_listener:
            conn, peer = self.pasv_listener.accept()
            self.server.data_peers.append(peer[0])
            self.pasv_listener.close()
            self.pasv_listener = None
        else:
            conn = socket.socket(self.server.family)
            conn.settimeout(TIMEOUT)
            conn.bind((source or self.server.host, 0))
            conn.connect(self.port_address)
        conn.settimeout(TIMEOUT)
        return conn

    def send_data(self, data, until_closed=False):
        """`until_closed`: returns once the client has read to the end and closed its side."""
        conn = self.open_data()
        conn.sendall(data)
        if until_closed:
            close_after_peer(conn)
        else:
            conn.close()

    def receive_data(self):
        conn = self.open_data()
        chunks = []
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        conn.close()
        return b"".join(chunks)


def default_handler(session, word, argument):
    server = session.server
    if word == "USER":
        session.send(b"331 Password required\r\n")
    elif word == "PASS":
        session.send(b"230 Logged in\r\n")
    elif word in ("TYPE", "NOOP", "MKD", "RMD", "DELE", "CWD"):
        session.send(b"250 OK\r\n" if word != "TYPE" else b"200 Type set\r\n")
    elif word == "PORT":
        numbers = [int(n) for n in argument.split(",")]
        session.port_address = (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5])
        session.send(b"200 PORT command successful\r\n")
    elif word == "PASV":
        session.passive_reply()
    elif word in ("RETR", "NLST", "LIST"):
        data = server.files.get(argument) if word == "RETR" else server.listing
        if data is None:
            session.send(b"550 No such file\r\n")
            return
        session.send(b"150 Opening data connection (%d bytes)\r\n" % len(data))
        session.send_data(data)
        session.send(b"226 Transfer complete\r\n")
    elif word == "STOR":
        session.send(b"150 Ok to send data\r\n")
        server.stored[argument] = session.receive_data()
        session.send(b"226 Transfer complete\r\n")
    elif word == "QUIT":
        session.send(b"221 Goodbye\r\n")
        return "quit"
    else:
        session.send(b"502 Not implemented\r\n")


def stranger_first(data, refused):
    """A RETR handler that first connects to the client's port-mode listener from 127.0.0.2,
    appending to `refused` whether that connection was closed at once, then sends `data`."""
    def retr(session, name):
        stranger = socket.socket()
        stranger.settimeout(5)
        stranger.bind(("127.0.0.2", 0))
        stranger.connect(session.port_address)
        try:
            refused.append(stranger.recv(10) == b"")
        except ConnectionResetError:
            refused.append(True)
        stranger.close()
        session.send(b"150 Opening\r\n")
        session.send_data(data)
        session.send(b"226 Done\r\n")
    return retr


class FakeFtpServer:
    def __init__(self, greeting=b"220 fake server ready\r\n", connections=1, host="127.0.0.1"):
        self.host = host
        self.family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.data_peers = []  # the address each passive data connection came from
        self.greeting = greeting
        self.connections = connections
        self.handlers = {}
        self.files = {}
        self.listing = b""
        self.stored = {}
        self.received = []
        self.errors = []
        self.closed_by_client = False
        self.listener = socket.socket(self.family)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(4)
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        self.thread.join(TIMEOUT + 5)

    def _serve(self):
        try:
            for _ in range(self.connections):
                conn, _ = self.listener.accept()
                conn.settimeout(TIMEOUT)
                try:
                    self._session(Session(self, conn))
                finally:
                    conn.close()
        except socket.timeout:
            pass  # the client never came (or stopped talking): the test sees what is missing
        except OSError as error:
            if self.listener.fileno() != -1:
                self.errors.append(repr(error))
        except Exception as error:  # a fault in a scenario must show in the test
            self.errors.append(repr(error))

    def _session(self, session):
        if callable(self.greeting):
            self.greeting(session)
        else:
            session.send(self.greeting)
        while True:
            line = session.read_line()
            if line is None:
                self.closed_by_client = True
                return
            self.received.append(line)
            word, _, argument = line.partition(" ")
            word = word.upper()
            handler = self.handlers.get(word)
            outcome = handler(session, argument) if handler else default_handler(
                session, word, argument)
            if outcome in ("quit", "close"):
                return
