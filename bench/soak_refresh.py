#!/usr/bin/env python3
"""Whether the bar gives back the memory of its refreshes: the real tivranews
on a virtual desktop (Xvfb + openbox + tint2), refreshed from its menu
against a web server on 127.0.0.1 (as bench/measure_refresh.sh does), first
from an ordinary feed, then ROUNDS times from a feed whose news line is 9 MB
(long-line.xml of bench/make_feeds.py), then ROUNDS times from the ordinary
feed again.

    bench/soak_refresh.sh [BUILD_DIR]        (default: build)

Prints the program's resident memory (VmRSS) before the first refresh, after
the first one (the start), after each refresh and at the end, each read once
it has stopped falling (the program hands its free heap back a second after
a refresh ends). Target: the end within MAX_GROWTH_MB (10) of the start.
Prints PASS or FAIL and exits 1 on a FAIL. A measurement, not a test: run it
by hand, never from ctest.

Needs the tivranews and urlfetch targets built. Environment: ROUNDS
(default 20); SETTLE_SECONDS and BOX_SETTLE_SECONDS as for
measure_refresh.sh.
"""
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from deskharness import poll  # noqa: E402
from deskharness.bench import Bench  # noqa: E402
from measure_refresh import set_up  # noqa: E402

MAX_GROWTH_MB = 10


def settled_rss(bench, pid):
    """VmRSS in MB once two readings half a second apart no longer fall by
    more than 0.2 MB (within 30 tries)."""
    last = [None]

    def steady():
        now = json.loads(bench.figure("memory", pid))["rss_mb"]
        previous, last[0] = last[0], now
        return previous is not None and previous - now <= 0.2
    poll(steady, 30)
    return last[0]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("BUILD_DIR", f"{ROOT}/build"))
    rounds = int(os.environ.get("ROUNDS", "20"))
    bench = Bench("soak-refresh", ROOT, build)
    run = set_up(bench)
    program = run.program
    pid = program.ticker.pid
    small, long_line = f"{bench.work}/feeds/small.xml", f"{bench.work}/feeds/long-line.xml"

    print(f"before any refresh: {settled_rss(bench, pid)} MB", flush=True)
    run.refresh_from(small)
    if run.outcome != "walked":
        sys.exit(f"the first refresh failed: {run.outcome}\n" + open(program.ticker.log).read())
    start = settled_rss(bench, pid)
    print(f"start, after one ordinary refresh: {start} MB", flush=True)

    print(f"{'refresh':<24} {'resident':>10} {'peak so far':>12}  outcome", flush=True)
    for feed, name in [(long_line, "9 MB line")] * rounds + [(small, "ordinary")] * rounds:
        run.refresh_from(feed)
        if not program.ticker.alive():
            sys.exit(f"the program died on a refresh from {os.path.basename(feed)}")
        resident = settled_rss(bench, pid)
        peak = json.loads(bench.figure("memory", pid))["hwm_mb"]
        print(f"{name:<24} {resident:>7} MB {peak:>9} MB  {run.outcome}", flush=True)

    end = settled_rss(bench, pid)
    growth = round(end - start, 1)
    verdict = "PASS" if growth <= MAX_GROWTH_MB else "FAIL"
    print("== verdict")
    print(f"resident after {rounds} refreshes of the 9 MB line and {rounds} ordinary ones: {end} MB, "
          f"{growth:+} MB from the start's {start} MB (target <= {MAX_GROWTH_MB} MB)  {verdict}")
    sys.exit(verdict == "FAIL")


main()
