"""What the benchmarks share: one whole client process measured by /usr/bin/time -v, and the
path setup that lets a benchmark use the servers the end-to-end tests start.

A benchmark imports this module first (it sits beside them), then the server helpers from
tests/e2e. Nothing here syncs or drops caches between runs: a user meets the write-back of
earlier work too, and the programs compared take turns going first, so neither meets it more
often."""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def timed(argv, cwd=None, timeout=1800):
    """Runs argv under /usr/bin/time -v; returns (wall seconds, peak KiB)."""
    done = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, capture_output=True,
                          timeout=timeout)
    report = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (argv[0], done.returncode, report[-3000:]))
    return time_report(report)


def time_report(report):
    """The (wall seconds, peak KiB) of a /usr/bin/time -v report."""
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", report)
    hours, minutes, seconds = wall.group(1), wall.group(2), wall.group(3)
    total = (int(hours) * 3600 if hours else 0) + int(minutes) * 60 + float(seconds)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    return total, peak
