"""An SMTP sink on loopback for the mail tests, built on aiosmtpd.

Run as `/usr/bin/python3 smtpsink.py DIR [--reject ADDRESS ...] [--host ::1]`: it listens on a
free port of 127.0.0.1 (or the host given), writes that port to DIR/port, and stores every message it accepts as DIR/N.eml (the
DATA as received, dot-unstuffed, CR LF kept) and DIR/N.json (HELO word, envelope sender and
recipients), the JSON last and by rename so a reader that sees it sees the whole message.
RCPT of a rejected address gets "550 5.1.1 ...". The Sink class starts and stops it for a test.
"""

import asyncio
import glob
import json
import os
import subprocess
import sys

from harness import stop_process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def serve(folder, rejected, host="127.0.0.1"):
    from aiosmtpd.smtp import SMTP

    counter = [0]

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower() in rejected:
                return "550 5.1.1 <%s>: Recipient address rejected" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            counter[0] += 1
            base = os.path.join(folder, "%d" % counter[0])
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            meta = {"helo": session.host_name, "mail_from": envelope.mail_from,
                    "rcpt_tos": envelope.rcpt_tos}
            with open(base + ".tmp", "w") as f:
                json.dump(meta, f)
            os.rename(base + ".tmp", base + ".json")
            return "250 Message accepted for delivery"

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(Handler(), hostname="sink.test", data_size_limit=None,
                         decode_data=False),
            host, 0)
        port = server.sockets[0].getsockname()[1]
        with open(os.path.join(folder, "port.tmp"), "w") as f:
            f.write(str(port))
        os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
        async with server:
            await server.serve_forever()

    asyncio.run(main())


class Sink:
    """The sink as a child process of a test; `messages()` reads what it stored."""

    def __init__(self, folder, reject=(), host="127.0.0.1"):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        argv = ["/usr/bin/python3", os.path.join(HERE, "smtpsink.py"), folder, "--host", host]
        for address in reject:
            argv += ["--reject", address]
        self._log = open(os.path.join(folder, "sink.log"), "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT)
        port_file = os.path.join(folder, "port")
        if not wait_until(lambda: os.path.exists(port_file), 10,
                          alive=lambda: self.proc.poll() is None):
            self.stop()
            raise RuntimeError("the SMTP sink did not start")
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        stop_process(self.proc)
        self._log.close()

    def messages(self):
        """[(envelope dict, raw bytes)] in the order they arrived."""
        found = []
        for meta in glob.glob(os.path.join(self.folder, "*.json")):
            number = int(os.path.basename(meta)[:-5])
            with open(meta) as f:
                envelope = json.load(f)
            with open(meta[:-5] + ".eml", "rb") as f:
                found.append((number, envelope, f.read()))
        return [(e, raw) for _, e, raw in sorted(found, key=lambda m: m[0])]


if __name__ == "__main__":
    args = sys.argv[1:]
    reject = set()
    host = "127.0.0.1"
    if "--host" in args:
        at = args.index("--host")
        host = args[at + 1]
        del args[at:at + 2]
    while "--reject" in args:
        at = args.index("--reject")
        reject.add(args[at + 1].lower())
        del args[at:at + 2]
    serve(args[0], reject, host)
