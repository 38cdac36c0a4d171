#!/usr/bin/python3
"""Secret-mask benchmark (run on demand, never by the tests): a login whose four replies
(greeting, USER, PASS, QUIT) are each one line of 1,000,000 bytes (just under the bound of one
reply), 4 MB in all, logged at level 6, with a password that fills them ("p", masked only as a
value, and "pppppp", long enough to be masked everywhere, so each reply is one masked run) and
with a password that does not occur in them. Each run is the whole orvex process from start to
exit, the cases in turns, the log on the real disk, no sync between runs.

    /usr/bin/python3 bench/reply_mask_bench.py [--reply-bytes 1000000] [--rounds 5]
        [--orvex build/orvex]

Prints the median wall time of each case and its ratio to the case without the secret."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from fakeftp import FakeFtpServer  # noqa: E402

CASES = [("no secret in the reply", "unrelated-pw"), ("one-letter secret", "p"),
         ("six-letter secret", "pppppp")]


def reply(code, last, size):
    return b"%d-" % code + b"p" * size + b"\r\n%d %s\r\n" % (code, last)


def run_once(orvex, folder, password, size):
    def quit(session, argument):
        session.send(reply(221, b"Bye", size))
        return "quit"

    server = FakeFtpServer(greeting=reply(220, b"Ready", size))
    server.handlers["USER"] = lambda s, a: s.send(reply(331, b"Password", size))
    server.handlers["PASS"] = lambda s, a: s.send(reply(230, b"Logged in", size))
    server.handlers["QUIT"] = quit
    script = os.path.join(folder, "bench.orx")
    with open(script, "w") as f:
        f.write("\r\n".join(["sys.setting loglevel=6", "ftp.remoteport %d" % server.port,
                             "ftp.open 127.0.0.1", "ftp.username bench",
                             "ftp.password " + password, "ftp.close", ""]))
    with server:
        start = time.monotonic()
        done = subprocess.run([orvex, script], cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600)
        wall = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError("orvex failed (%d): %s" % (done.returncode, done.stderr[-2000:]))
    return wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reply-bytes", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--orvex", default=os.path.join(HERE, "..", "build", "orvex"))
    args = parser.parse_args()
    orvex = os.path.abspath(args.orvex)
    folder = tempfile.mkdtemp(prefix="orvex-bench-", dir=os.getcwd())
    try:
        times = {name: [] for name, _ in CASES}
        for round_number in range(args.rounds):
            # In turns, and a different case first each round, so none always meets the
            # machine as the one before it left it.
            shift = round_number % len(CASES)
            for name, password in CASES[shift:] + CASES[:shift]:
                times[name].append(run_once(orvex, folder, password, args.reply_bytes))
        base = statistics.median(times[CASES[0][0]])
        for name, _ in CASES:
            median = statistics.median(times[name])
            print("%-24s median %.3f s over %d runs, %.2f x the reply without it" % (
                name, median, args.rounds, median / base))
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
