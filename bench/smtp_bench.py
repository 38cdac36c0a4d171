#!/usr/bin/python3
"""Mail benchmark (run on demand, never by the tests): orvex composing and sending a message
with a large attachment to the aiosmtpd sink on loopback, beside curl uploading a prepared
message of the same size to the same sink, in turns. Each client is one whole process measured
by /usr/bin/time -v (wall time and peak memory); files live on the real disk, nothing is synced
or dropped between runs.

    /usr/bin/python3 bench/smtp_bench.py [--size-mib 100] [--rounds 5] [--orvex build/orvex]

Prints the medians, the wall ratio orvex / curl, and orvex's peak memory at a quarter of the
size and at the full size (it stays flat: the composer and the session stream the files)."""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import timed  # noqa: E402
from smtpsink import Sink  # noqa: E402


def take_messages(sink):
    """The raw messages the sink stored since the last call, removed from its folder."""
    found = []
    for meta in sorted(glob.glob(os.path.join(sink.folder, "*.json"))):
        raw = meta[:-5] + ".eml"
        found.append(raw)
        os.remove(meta)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--orvex", default=os.path.join(HERE, "..", "build", "orvex"))
    args = parser.parse_args()
    orvex = os.path.abspath(args.orvex)
    for tool in (orvex, "/usr/bin/curl", "/usr/bin/time"):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s" % tool)

    work = tempfile.mkdtemp(prefix="orvex-smtp-bench-", dir=os.getcwd())
    sink = Sink(os.path.join(work, "sink"))
    try:
        def script(size_mib):
            attachment = os.path.join(work, "attach-%d.bin" % size_mib)
            if not os.path.exists(attachment):
                subprocess.run(["dd", "if=/dev/urandom", "of=" + attachment, "bs=1M",
                                "count=%d" % size_mib, "status=none"], check=True)
            path = os.path.join(work, "send-%d.orx" % size_mib)
            with open(path, "w") as f:
                f.write("\r\n".join([
                    "smtp.server 127.0.0.1", "smtp.setting port=%d" % sink.port,
                    "smtp.domain bench.test", "smtp.from bench@bench.test",
                    "smtp.to sink@bench.test", "smtp.subject Benchmark",
                    "smtp.message A large attachment follows.",
                    "smtp.attachfile " + attachment, "smtp.send", ""]))
            return path

        full = script(args.size_mib)
        # curl's message: the one orvex sends, as the sink stored it.
        timed([orvex, full], cwd=work)
        [first] = take_messages(sink)
        prepared = os.path.join(work, "prepared.eml")
        os.replace(first, prepared)
        print("message of %.1f MiB" % (os.path.getsize(prepared) / 1024 ** 2))

        def run_orvex(samples, path=full):
            samples.append(timed([orvex, path], cwd=work))
            for raw in take_messages(sink):
                os.remove(raw)

        def run_curl(samples):
            samples.append(timed(["/usr/bin/curl", "-s", "smtp://127.0.0.1:%d" % sink.port,
                                  "--mail-from", "bench@bench.test",
                                  "--mail-rcpt", "sink@bench.test", "-T", prepared]))
            for raw in take_messages(sink):
                os.remove(raw)

        orvex_runs, curl_runs = [], []
        for round_number in range(args.rounds):
            # The order alternates: the first of a pair meets a different page cache.
            if round_number % 2:
                run_curl(curl_runs)
                run_orvex(orvex_runs)
            else:
                run_orvex(orvex_runs)
                run_curl(curl_runs)
        quarter_runs = []
        quarter = script(max(1, args.size_mib // 4))
        for _ in range(max(1, args.rounds // 2)):
            run_orvex(quarter_runs, quarter)

        ow = statistics.median(w for w, _ in orvex_runs)
        cw = statistics.median(w for w, _ in curl_runs)
        om = max(m for _, m in orvex_runs) / 1024
        cm = max(m for _, m in curl_runs) / 1024
        qm = max(m for _, m in quarter_runs) / 1024
        print("%d MiB attachment: orvex %.2f s %.1f MiB | curl %.2f s %.1f MiB | "
              "wall ratio %.2f" % (args.size_mib, ow, om, cw, cm, ow / cw))
        print("orvex peak memory: %.1f MiB at %d MiB, %.1f MiB at %d MiB"
              % (qm, max(1, args.size_mib // 4), om, args.size_mib))
    finally:
        sink.stop()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
