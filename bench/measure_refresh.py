#!/usr/bin/env python3
"""Whether the bar keeps its pace while it refreshes from large and hostile
feeds, and how much memory that costs the program.

The real tivranews runs on a virtual desktop (Xvfb + openbox + tint2); its
feed address, typed into the configuration window, points at a web server
on 127.0.0.1 that serves whichever feed is being measured. Each refresh is
started from the bar's menu like a user would, and counts as over once an
error box (if any) is read and closed and the program has gone back to idle.
While the program works, this script leaves the X server alone: it learns
of an error box from the server's report of a new window (MapNotify on the
root), not by searching the window tree, and waits a moment before it
touches the box.

    bench/measure_refresh.sh [BUILD_DIR]        (default: build)

Ticks, seen from outside: bench/tick_watch asks the X server (DAMAGE
extension) to report every drawing into the bar's window and its
subwindows. The bar draws on every tick (the line moves 1 px per 10 ms), so
the reports are its ticks, whatever its drawing path, with no tracing of
the program and no change to it. The gap between the server's time stamps
of two reports is the time the screen stood still: measured while the line
scrolls steadily, then during a refresh from a 10 MB feed and from a feed
with 100,000 attributes on one item, and from the feeds of hostile
descriptions (bench/make_feeds.py writes them all), from
the click on refresh until the download, the load and the walk are over and
the error box they end in (if any) has been open for BOX_SETTLE_SECONDS. A
bar whose pixels stay the same need not draw, so those feeds (and the one
shown before them) keep a line of wide letters in view all along; the other
feeds' gaps are not measured, as their lines may leave the bar blank for
seconds.

Memory: the kernel's peak resident size of the program (VmHWM in
/proc/PID/status), read after each refresh, over those two and the hostile
feeds: tests/data/feeds/hostile, a million empty items, a 3 MiB one-word
title (last, since it may end the program).

Targets: no gap over 30 ms during a refresh, peak under 300 MB. Prints
PASS or FAIL for each and exits 1 on a FAIL. A measurement, not a test: run
it by hand, never from ctest.

Needs the tivranews, urlfetch and tick_watch targets built.
Environment: STEADY_SECONDS (default 5) of steady scrolling; SETTLE_SECONDS
(default 300), the longest a refresh may take before it is reported as
still running; BOX_SETTLE_SECONDS (default 0.5), how long an error box is
left to open before it is read.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from deskharness import poll  # noqa: E402
from deskharness.bench import Bench, Program  # noqa: E402
from deskharness.xstate import X  # noqa: E402
from Xlib import X as XC  # noqa: E402

MAX_GAP_MS = 30
MAX_PEAK_MB = 300
IDLE_CPU_PCT = 10  # a scrolling bar uses a few per cent of a core


class MapWatch:
    """Windows mapped on the root window (the window manager's frames,
    menus), as the X server reports them, on a connection of its own."""

    def __init__(self, display):
        self.x = X(display)
        self.x.root.change_attributes(event_mask=XC.SubstructureNotifyMask)
        self.x.display.sync()
        self.count = 0

    def maps(self):
        display = self.x.display
        while display.pending_events():
            if display.next_event().type == XC.MapNotify:
                self.count += 1
        return self.count


class Refreshes:
    def __init__(self, bench, program, server, www):
        self.bench, self.program, self.server, self.www = bench, program, server, www
        self.ticker = program.ticker
        self.watch = MapWatch(program.desk.display)
        self.requests = 0
        self.settle_seconds = float(os.environ.get("SETTLE_SECONDS", "300"))
        self.box_settle_seconds = float(os.environ.get("BOX_SETTLE_SECONDS", "0.5"))

    def settle(self):
        """Waits until the refresh is over: reads and closes an error box,
        and requires two idle half-seconds in a row. Sets outcome, and
        box_at, the wall-clock time the script first touched an error box
        (None without one)."""
        ticker = self.ticker
        deadline = time.monotonic() + self.settle_seconds
        idle = 0
        self.outcome, self.box_at = "walked", None
        while idle < 2:
            if not ticker.alive():
                self.outcome = "the program died"
                return
            if time.monotonic() >= deadline:
                self.outcome = f"still running after {self.settle_seconds:g} s"
                return
            if self.watch.maps() > self.maps_seen:
                # A new window: the error box, left alone while it opens.
                time.sleep(self.box_settle_seconds)
                self.maps_seen = self.watch.maps()
                if self.box_at is None:
                    self.box_at = time.time()
                if poll(ticker.box_windows, 30):
                    box = ticker.box_windows()[0]
                    lines = ticker.copy_box(box) + ["", "", "", ""]
                    self.outcome = f"error box: {lines[3]}"
                    ticker.key("Return")
                    poll(lambda: not ticker.box_windows(), 30)
                    self.maps_seen = self.watch.maps()
                idle = 0
                continue
            cpu = self.bench.figure("cpu", ticker.pid, 0.5)
            if cpu is None:
                continue
            idle = idle + 1 if float(cpu) < IDLE_CPU_PCT else 0

    def refresh_from(self, feed):
        """Serves a feed and refreshes from it through the menu; sets outcome,
        and refresh_from and refresh_to, the wall-clock times of the click
        and of the end."""
        shutil.copy(feed, f"{self.www}/feed.tmp")
        os.replace(f"{self.www}/feed.tmp", f"{self.www}/feed.xml")
        self.box_at = None
        if not self.program.open_menu_patiently():
            self.outcome = "the menu did not open"
            self.refresh_from_at = self.refresh_to = time.time()
            return
        self.maps_seen = self.watch.maps()
        self.refresh_from_at = time.time()
        self.ticker.key("Down", "Return")  # refresh is the first item
        self.requests += 1
        if poll(lambda: self.server.served("/feed.xml", self.requests), 300):
            self.settle()
        else:
            self.outcome = "the feed was never fetched"
        self.refresh_to = time.time()
        # The menu is gone and its grab let go before the next click.
        self.ticker.wait_input_free()

    def peak_mb(self):
        return json.loads(self.bench.figure("memory", self.ticker.pid))["hwm_mb"]

    def gaps(self, ticks, since, until):
        return json.loads(self.bench.figure("gaps", ticks, since, until))


def set_up(bench):
    """The generated feeds (in WORK/feeds), a web server on 127.0.0.1 for the
    one refreshed from, and the program on a desktop of its own, pointed at
    that server: the refreshes to come."""
    work = bench.work
    bench.need_built(f"{bench.build}/src/app/tivranews", "tivranews")
    bench.need_tools("Xvfb", "openbox", "tint2", "xdotool", "xclip")
    print("== setting up", flush=True)
    subprocess.run([sys.executable, f"{ROOT}/bench/make_feeds.py", f"{work}/feeds"], check=True)
    www = f"{work}/www"
    os.mkdir(www)
    server = bench.serve_folder(www)
    program = Program(bench, bench.desktop_up())
    program.configure_feed(server.url("feed.xml"))
    return Refreshes(bench, program, server, www)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("BUILD_DIR", f"{ROOT}/build"))
    steady_seconds = float(os.environ.get("STEADY_SECONDS", "5"))
    bench = Bench("measure-refresh", ROOT, build)
    bench.need_built(f"{build}/bench/tick_watch", "tick_watch")
    work = bench.work
    run = set_up(bench)
    program, server = run.program, run.server
    desk, ticker = program.desk, program.ticker

    # A line on the bar first, so that it scrolls when the measuring starts.
    run.refresh_from(f"{work}/feeds/small.xml")
    if run.outcome != "walked":
        print(f"the first refresh failed: {run.outcome}")
        sys.exit(open(ticker.log).read())
    if not poll(program.line_moves, 30):
        sys.exit("the line does not scroll")
    ticks = f"{work}/ticks"
    with open(ticks, "w") as out, open(f"{work}/tick_watch.log", "w") as log:
        bench.spawn([f"{build}/bench/tick_watch", str(ticker.bar)], env=desk.env, stdout=out, stderr=log)
    if not poll(lambda: os.path.getsize(ticks) > 0, 50):
        print("no tick seen")
        sys.exit(open(f"{work}/tick_watch.log").read())
    print(f"bar: pid {ticker.pid}, X server {desk.xvfb.pid} on {desk.display}; start peak {run.peak_mb()} MB",
          flush=True)

    print(f"== {steady_seconds:g} s of steady scrolling", flush=True)
    steady_from = time.time()
    time.sleep(steady_seconds)  # the span measured, not a wait for the program
    steady = run.gaps(ticks, steady_from, time.time())
    print(f"steady: longest gap {steady['longest_ms']} ms, median {steady['median_ms']} ms "
          f"over {steady['ticks']} ticks", flush=True)

    longest_gap, box_gap, last_peak = 0, None, 0
    died_on = stuck_on = None
    print("== refreshes")
    print(f"{'feed':<36} {'size':>9} {'longest gap':>14} {'median':>10} {'peak so far':>14}  outcome", flush=True)

    def measure(feed, gap=False):
        nonlocal longest_gap, box_gap, last_peak, died_on, stuck_on
        name = os.path.basename(feed)
        size = f"{os.path.getsize(feed) / 1e6:.1f} MB"
        longest = median = "-"
        run.refresh_from(feed)
        if gap:
            # The refresh ends once its error box (if any) is open: the box's
            # copying and closing, the script's doing, are counted apart.
            gaps = run.gaps(ticks, run.refresh_from_at, run.box_at or run.refresh_to)
            longest, median = gaps["longest_ms"], gaps["median_ms"]
            longest_gap = max(longest_gap, longest)
            if run.box_at is not None:
                box_gap = max(box_gap or 0, run.gaps(ticks, run.box_at, run.refresh_to)["longest_ms"])
        if run.outcome == "the program died":
            peak = "-"
            died_on = name
        else:
            if run.outcome.startswith("still"):
                stuck_on = name
            last_peak = run.peak_mb()
            peak = f"{last_peak} MB"
        print(f"{name:<36} {size:>9} {longest:>11} ms {median:>7} ms {peak:>14}  {run.outcome}", flush=True)

    measure(f"{work}/feeds/large.xml", gap=True)
    measure(f"{work}/feeds/attributes.xml", gap=True)
    for feed in sorted(glob.glob(f"{work}/feeds/desc-*.xml")):
        measure(feed, gap=True)
    for feed in sorted(glob.glob(f"{ROOT}/tests/data/feeds/hostile/*.xml")) + [f"{work}/feeds/items.xml",
                                                                              f"{work}/feeds/long-title.xml"]:
        if died_on or stuck_on:
            break
        measure(feed)

    print("== verdict")
    verdict = 0
    gap_result = "PASS" if longest_gap <= MAX_GAP_MS else "FAIL"
    verdict |= gap_result == "FAIL"
    print(f"longest gap between two ticks while the large, attribute and description feeds load, are walked and their box "
          f"opens: {longest_gap} ms (steady {steady['longest_ms']} ms; target <= {MAX_GAP_MS} ms)  {gap_result}")
    if box_gap is not None:
        print(f"longest gap while an error box is copied and closed: {box_gap} ms (not a target)")
    if died_on:
        print(f"peak resident (VmHWM): at least {last_peak} MB, then the program died on {died_on} "
              f"(target < {MAX_PEAK_MB} MB)  FAIL")
        verdict = 1
    elif stuck_on:
        print(f"peak resident (VmHWM): at least {last_peak} MB; the refresh from {stuck_on} never ended and the "
              f"feeds after it were not tried (target < {MAX_PEAK_MB} MB)  FAIL")
        verdict = 1
    elif last_peak < MAX_PEAK_MB:
        print(f"peak resident (VmHWM) over the hostile feeds: {last_peak} MB (target < {MAX_PEAK_MB} MB)  PASS")
    else:
        print(f"peak resident (VmHWM) over the hostile feeds: {last_peak} MB (target < {MAX_PEAK_MB} MB)  FAIL")
        verdict = 1
    sys.exit(verdict)


if __name__ == "__main__":
    main()
