"""Waits on what a peer has done with the bytes a scripted server sent it, so a scenario orders
its next bytes after an event instead of after a pause: the peer's program has read them (its
receive queue, as /proc/net/tcp shows it, is empty), or the peer has closed its end. Every wait is
bounded and fails loudly."""

import fcntl
import socket
import struct
import termios

from harness import wait_until

TIMEOUT = 10.0


class PeerWaitTimeout(AssertionError):
    pass


def _unsent(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


def _proc_address(address):
    """An address as /proc/net/tcp and tcp6 spell it: the host's words in host order, hex port."""
    host, port = address[0], address[1]
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    raw = socket.inet_pton(family, host)
    words = [raw[i:i + 4] for i in range(0, len(raw), 4)]
    return "".join("%08X" % struct.unpack("=I", w)[0] for w in words) + ":%04X" % port


def _peer_unread(sock):
    """Bytes the peer's program has not read yet on this connection; None when not listed."""
    try:
        local, remote = sock.getsockname(), sock.getpeername()
    except OSError:
        return None  # the connection has ended
    # The peer's socket: its local address is our remote one.
    wanted = (_proc_address(remote), _proc_address(local))
    table = "/proc/net/tcp6" if sock.family == socket.AF_INET6 else "/proc/net/tcp"
    with open(table) as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if (fields[1], fields[2]) == wanted:
                return int(fields[4].split(":")[1], 16)
    return None


def wait_read(sock, timeout=TIMEOUT):
    """Until the peer's program has read every byte sent on `sock` (a peer on this machine)."""
    def read():
        return _unsent(sock) == 0 and _peer_unread(sock) in (0, None)

    if not wait_until(read, timeout):
        raise PeerWaitTimeout("the peer never read the bytes sent to it")


def close_after_peer(sock, timeout=TIMEOUT):
    """Ends our sending, waits until the peer has read to the end and closed its side, then
    closes: whatever comes next reaches a peer that has seen this connection end."""
    sock.shutdown(socket.SHUT_WR)
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
    except socket.timeout:
        raise PeerWaitTimeout("the peer never closed its side")
    except OSError:
        pass  # a reset is an end too
    finally:
        sock.close()
