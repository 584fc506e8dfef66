#!/usr/bin/env python3
"""What the scrolling bar costs as a whole program, next to the reference bar.

The real tivranews runs on a virtual desktop (Xvfb + openbox + tint2), is
pointed through its configuration window at a small feed served on
127.0.0.1 and refreshed from its menu; once its line scrolls, its CPU share
plus its X server's is measured next to bench/reference_bar.cpp (raw Xlib +
Xft, the least a bar doing this job can cost) on an X server of its own, in
the same windows of time. The verdict is the ratio of the medians over the
windows; both bars' scroll rates are checked too, as a bar that drops ticks
looks cheaper than it is.

Two floors are measured beside them, on a third X server: the reference bar
with -f (one copy request a tick from a pass drawn once: the least any bar
that wakes for each step can cost, so the least the ratio can be), and
bench/qt_bar.cpp (a plain Qt 6 Widgets window showing the bar and its line:
the memory the Qt runtime, its plugins and the fonts hold for any such
program).

    bench/measure_bar.sh [BUILD_DIR]        (default: build)

Needs the tivranews, urlfetch, reference_bar and qt_bar targets built.
Environment: WINDOWS (default 5) windows of WINDOW_SECONDS (default 20) s.
Targets: at most 0.7 times the reference bar's CPU, at most 30 MB resident.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from deskharness import poll  # noqa: E402
from deskharness.bench import Bench, Program  # noqa: E402

MAX_CPU_RATIO = 0.7
MAX_RSS_MB = 30
FEED = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
  <channel>
    <title>Harbour Town Courier</title>
    <link>http://news.example.org/</link>
    <description>Local news</description>
    <item>
      <title>Ferry timetable changes for the summer</title>
      <link>http://news.example.org/ferry</link>
      <description>Two extra crossings on weekends from June.</description>
    </item>
    <item>
      <title>Council approves harbour budget after long debate</title>
      <link>http://news.example.org/harbour</link>
      <description>The vote ends a year of hearings; work on the new quay starts in spring and should take two years.</description>
    </item>
  </channel>
</rss>
"""


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("BUILD_DIR", f"{ROOT}/build"))
    windows = int(os.environ.get("WINDOWS", "5"))
    window_seconds = int(os.environ.get("WINDOW_SECONDS", "20"))
    bench = Bench("measure-bar", ROOT, build)
    bench.need_built(f"{build}/src/app/tivranews", "tivranews")
    bench.need_built(f"{build}/bench/reference_bar", "reference_bar")
    bench.need_built(f"{build}/bench/qt_bar", "qt_bar")
    bench.need_tools("Xvfb", "openbox", "tint2", "xdotool", "xclip")

    print("== setting up", flush=True)
    # The feed: a few items; the last one's line is what the bar shows.
    www = f"{bench.work}/www"
    os.mkdir(www)
    with open(f"{www}/feed.xml", "w") as f:
        f.write(FEED)
    server = bench.serve_folder(www)
    bar_desk = bench.desktop_up()
    reference_desk = bench.desktop_up()
    floor_desk = bench.desktop_up()

    program = Program(bench, bar_desk)
    ticker = program.ticker
    program.configure_feed(server.url("feed.xml"))
    if not program.refresh_from_menu():
        sys.exit("the menu did not open")
    if not poll(lambda: server.served("/feed.xml"), 100):
        sys.exit("the feed was never fetched")
    # An error box comes, if one does, once the feed is read: the line
    # scrolling says the refresh went through.
    poll(lambda: ticker.other_windows() or (ticker.bar_text_width() > 20 and program.line_moves()), 30)
    others = ticker.other_windows()
    if others:
        print("a window besides the bar is open (an error box?):")
        for w in others:
            print(f"  {w:#x} {bar_desk.x.name(w)!r} {bar_desk.x.geometry(w)}")
        bar_desk.screenshot(f"{build}/measure-bar-failure.png")
        sys.exit(1)
    if not poll(program.line_moves, 30):
        sys.exit("the line does not scroll")

    reference_log = open(f"{bench.work}/reference.log", "w")
    reference = bench.spawn([f"{build}/bench/reference_bar"], env=reference_desk.env, stdout=reference_log,
                            stderr=subprocess.STDOUT)
    rx = reference_desk.x

    def reference_window():
        found = rx.search(pid=reference.pid, visible=True)
        return next((w for w in found if rx.name(w)), None)
    if not poll(reference_window, 100):
        print("the reference bar never appeared")
        sys.exit(open(f"{bench.work}/reference.log").read())
    reference_y = rx.geometry(reference_window()).y

    floor_log = open(f"{bench.work}/floor.log", "w")
    floor = bench.spawn([f"{build}/bench/reference_bar", "-f"], env=floor_desk.env, stdout=floor_log,
                        stderr=subprocess.STDOUT)
    qt_bar = bench.spawn([f"{build}/bench/qt_bar"], env=floor_desk.env, stdout=floor_log, stderr=subprocess.STDOUT)
    fx = floor_desk.x
    for pid, name in ((floor.pid, "the floor bar"), (qt_bar.pid, "the Qt bar")):
        if not poll(lambda: any(fx.name(w) for w in fx.search(pid=pid, visible=True)), 100):
            print(f"{name} never appeared")
            sys.exit(open(f"{bench.work}/floor.log").read())
    # Both bars draw steadily before the windows start: two shots of the
    # reference bar's strip a moment apart differ.
    poll(lambda: program.scroll_rate(rx, reference_y, 0.2) != "?", 30)

    print(f"bar: pid {ticker.pid}, X server {bar_desk.xvfb.pid} on {bar_desk.display}; reference: pid "
          f"{reference.pid}, X server {reference_desk.xvfb.pid} on {reference_desk.display}", flush=True)
    for p in (ticker.process, bar_desk.xvfb, reference, reference_desk.xvfb, floor, qt_bar, floor_desk.xvfb):
        if p.poll() is not None:
            print(f"process {p.pid} is gone")
            sys.exit(open(ticker.log).read() + open(f"{bench.work}/reference.log").read())
    bar_rate_before = program.scroll_rate(bar_desk.x, program.bar.y, 4)
    reference_rate_before = program.scroll_rate(rx, reference_y, 4)
    print(f"== scroll rate before (px/s; 100 expected): bar {bar_rate_before}, reference {reference_rate_before}",
          flush=True)

    print(f"== {windows} windows of {window_seconds} s", flush=True)
    with open(f"{bench.work}/windows.json", "a") as out:
        for i in range(1, windows + 1):
            line = bench.figure("usage", window_seconds, f"bar={ticker.pid}", f"bar_x={bar_desk.xvfb.pid}",
                                f"reference={reference.pid}", f"reference_x={reference_desk.xvfb.pid}",
                                f"floor={floor.pid}", f"floor_x={floor_desk.xvfb.pid}", f"qt_bar={qt_bar.pid}")
            out.write(line + "\n")
            out.flush()
            print(f"window {i} done", flush=True)

    bar_rate_after = program.scroll_rate(bar_desk.x, program.bar.y, 4)
    reference_rate_after = program.scroll_rate(rx, reference_y, 4)
    print(f"== scroll rate after (px/s): bar {bar_rate_after}, reference {reference_rate_after}", flush=True)
    for p in (reference, floor, qt_bar):
        p.terminate()
        p.wait()
    reference_log.close()
    floor_log.close()
    for name, log in (("reference", "reference.log"), ("floor", "floor.log")):
        for line in open(f"{bench.work}/{log}"):
            if line.startswith("reference_bar: "):
                print(f"{name} bar timer: " + line[len("reference_bar: "):], end="")
    done = subprocess.run([sys.executable, bench.figures_script, "bar-report", f"{bench.work}/windows.json",
                           str(MAX_CPU_RATIO), str(MAX_RSS_MB), bar_rate_before, bar_rate_after])
    sys.exit(done.returncode)


main()
