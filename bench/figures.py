#!/usr/bin/env python3
"""Figures for the measuring scripts, read from /proc and from files they write.

    figures.py usage SECONDS LABEL=PID...   CPU and memory of processes over one window, one JSON line
    figures.py cpu PID SECONDS              share of a core the process used over the next SECONDS
    figures.py memory PID                   resident now and at peak (VmRSS, VmHWM), in MB, one JSON line
    figures.py scroll A B WIDTH HEIGHT TA TB
                                            px/s the line moved between two grey strips taken at TA and TB
    figures.py gaps TICKS FROM TO           ticks (lines of tick_watch) that arrived between two wall-clock
                                            times: longest and median gap in ms, one JSON line
    figures.py bar-report WINDOWS MAX_RATIO MAX_RSS_MB RATE...
                                            the table and verdict of measure_bar.sh

CPU is a share of one core: the change of utime + stime (/proc/PID/stat, all
threads) over the change of the wall clock. Resident memory is sampled from
/proc/PID/status every half second; Pss and private memory come from
/proc/PID/smaps_rollup at the end of the window (resident counts shared
libraries in full; private is what the process alone adds).
"""
import json
import os
import statistics
import sys
import time

MB = 1024.0  # /proc reports kB


def cpu_seconds(pid):
    """CPU time of every thread the process has now, in nanoseconds of the
    scheduler's own count (/proc/PID/task/*/schedstat), not in the clock
    ticks of /proc/PID/stat: a bar costs under 1 % of a core, and a window
    of 20 s is only 2,000 ticks long, so the ticks would round each figure by
    up to 5 %. A thread that ends inside a window takes its time with it; a
    bar scrolling steadily starts and ends none."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended since the listing
    return total / 1e9


def kb_fields(path, names):
    found = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in names:
                    found[key] = int(value.split()[0])
    except OSError:
        pass
    return found


def status(pid):
    return kb_fields(f"/proc/{pid}/status", ("VmRSS", "VmHWM"))


def usage(seconds, targets):
    pids = {}
    for target in targets:
        label, _, pid = target.rpartition("=")
        pids[label] = int(pid)
    start = time.monotonic()
    cpu_start = {label: cpu_seconds(pid) for label, pid in pids.items()}
    resident = {label: [] for label in pids}
    while True:
        for label, pid in pids.items():
            resident[label].append(status(pid)["VmRSS"])
        left = start + seconds - time.monotonic()
        if left <= 0:
            break
        time.sleep(min(0.5, left))
    wall = time.monotonic() - start
    result = {}
    for label, pid in pids.items():
        rollup = kb_fields(f"/proc/{pid}/smaps_rollup", ("Pss", "Private_Clean", "Private_Dirty"))
        result[label] = {
            "pid": pid,
            "cpu_pct": round((cpu_seconds(pid) - cpu_start[label]) / wall * 100, 2),
            "rss_max_mb": round(max(resident[label]) / MB, 2),
            "hwm_mb": round(status(pid)["VmHWM"] / MB, 2),
            "pss_mb": round(rollup.get("Pss", 0) / MB, 2),
            "private_mb": round((rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)) / MB, 2),
        }
    print(json.dumps(result))


def cpu(pid, seconds):
    start, wall = cpu_seconds(pid), time.monotonic()
    time.sleep(float(seconds))
    print(f"{(cpu_seconds(pid) - start) / (time.monotonic() - wall) * 100:.1f}")


def memory(pid):
    now = status(pid)
    print(json.dumps({"rss_mb": round(now["VmRSS"] / MB, 1), "hwm_mb": round(now["VmHWM"] / MB, 1)}))


def scroll(strip_a, strip_b, width, height, time_a, time_b):
    """The shift that maps strip A exactly onto strip B, per second; exit 1 when no line is in view."""
    width, height = int(width), int(height)
    a, b = open(strip_a, "rb").read(), open(strip_b, "rb").read()
    rows = range(3, height - 3)  # inside the bevel
    rows_a = [a[r * width:(r + 1) * width] for r in rows]
    rows_b = [b[r * width:(r + 1) * width] for r in rows]
    face = max(set(rows_a[0]), key=rows_a[0].count)

    def inked_columns(strip):
        return sorted({x for row in strip for x in range(2, width - 2) if row[x] != face})

    ink_a, ink_b = inked_columns(rows_a), inked_columns(rows_b)
    if len(ink_a) < 20 or len(ink_b) < 20:
        sys.exit(1)
    # The line moves left: B at x shows what A had at x + shift. Unless it
    # wrapped, its left or its right end is in view on both strips.
    best = None
    for shift in {ink_a[0] - ink_b[0], ink_a[-1] - ink_b[-1]}:
        low, high = max(2, ink_b[0]), min(width - 2 - shift, ink_b[-1] + 1)
        if shift < 0 or high - low < 20:
            continue
        wrong = sum(1 for r in range(len(rows_a)) for x in range(low, high) if rows_b[r][x] != rows_a[r][x + shift])
        if best is None or wrong < best[0]:
            best = (wrong, shift)
    if best is None or best[0] > 0:
        sys.exit(1)
    print(f"{best[1] / (float(time_b) - float(time_a)):.1f}")


def gaps(ticks_file, since, until):
    """Gaps between the X server's stamps of the reports that arrived between two wall-clock times."""
    since, until = float(since), float(until)
    reports = []
    with open(ticks_file) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2:
                reports.append((int(fields[1]), float(fields[0])))
    inside = [i for i, (_, arrived) in enumerate(reports) if since <= arrived <= until]
    # One report on either side as well: a screen that stood still across
    # the whole span shows as one gap over it, not as no gap at all.
    first = max(0, inside[0] - 1) if inside else next((i - 1 for i, r in enumerate(reports) if r[1] > until), None)
    last = min(len(reports) - 1, inside[-1] + 1) if inside else first + 1 if first is not None else None
    stamps = reports[first:last + 1] if first is not None and first >= 0 else []
    # The server's stamp is when the pixels changed; a report can reach us
    # late when this machine is busy. Reports of one tick share a stamp.
    between = [(b[0] - a[0], a[1]) for a, b in zip(stamps, stamps[1:]) if b[0] > a[0]]
    if not stamps or stamps[-1][1] < until:
        # Nothing drawn since the last report: the screen still stands.
        last_arrival = stamps[-1][1] if stamps else since
        between.append((round((until - last_arrival) * 1000), last_arrival))
    longest = max(between)
    print(json.dumps({
        "ticks": len(between) + 1,
        "longest_ms": longest[0],
        "longest_at_s": round(longest[1] - since, 2),
        "median_ms": statistics.median(gap for gap, _ in between),
    }))


def bar_report(windows_file, max_ratio, max_rss, *rates):
    windows = [json.loads(line) for line in open(windows_file)]
    max_ratio, max_rss = float(max_ratio), float(max_rss)
    floors = all("floor" in w for w in windows)
    print(f"{'window':>6} {'bar%':>7} {'bar X%':>7} {'sum':>7} {'ref%':>7} {'ref X%':>7} {'sum':>7} "
          f"{'ratio':>6} " + (f"{'floor%':>7} {'fl. X%':>7} {'sum':>7} {'ratio':>6} " if floors else "")
          + f"{'bar RSS MB':>10}")
    bars, references, floor_sums = [], [], []
    for number, w in enumerate(windows, 1):
        bar = w["bar"]["cpu_pct"] + w["bar_x"]["cpu_pct"]
        reference = w["reference"]["cpu_pct"] + w["reference_x"]["cpu_pct"]
        bars.append(bar)
        references.append(reference)
        row = (f"{number:>6} {w['bar']['cpu_pct']:>7.2f} {w['bar_x']['cpu_pct']:>7.2f} {bar:>7.2f} "
               f"{w['reference']['cpu_pct']:>7.2f} {w['reference_x']['cpu_pct']:>7.2f} {reference:>7.2f} "
               f"{bar / reference if reference else float('nan'):>6.2f} ")
        if floors:
            floor = w["floor"]["cpu_pct"] + w["floor_x"]["cpu_pct"]
            floor_sums.append(floor)
            row += (f"{w['floor']['cpu_pct']:>7.2f} {w['floor_x']['cpu_pct']:>7.2f} {floor:>7.2f} "
                    f"{floor / reference if reference else float('nan'):>6.2f} ")
        print(row + f"{w['bar']['rss_max_mb']:>10.2f}")
    median_bar, median_reference = statistics.median(bars), statistics.median(references)
    ratio = median_bar / median_reference if median_reference else float("nan")
    resident = max(w["bar"]["rss_max_mb"] for w in windows)
    last = windows[-1]["bar"]
    print(f"median CPU, program + X server: bar {median_bar:.2f} %, reference bar {median_reference:.2f} % of a core")
    print(f"ratio of medians: {ratio:.2f} (target <= {max_ratio})  {'met' if ratio <= max_ratio else 'MISSED'}")
    if floors:
        median_floor = statistics.median(floor_sums)
        print(f"floor (one copy a tick, raw Xlib): {median_floor:.2f} % of a core, "
              f"{median_floor / median_reference if median_reference else float('nan'):.2f} times the reference bar;"
              f" the bar is {median_bar / median_floor if median_floor else float('nan'):.2f} times the floor")
    print(f"bar resident: max {resident:.1f} MB, Pss {last['pss_mb']:.1f} MB, private {last['private_mb']:.1f} MB"
          f" (target <= {max_rss} MB resident)  {'met' if resident <= max_rss else 'MISSED'}")
    print(f"reference bar resident: max {max(w['reference']['rss_max_mb'] for w in windows):.1f} MB")
    if floors:
        print(f"plain Qt 6 Widgets bar resident: max {max(w['qt_bar']['rss_max_mb'] for w in windows):.1f} MB, "
              f"private {windows[-1]['qt_bar']['private_mb']:.1f} MB")
    measured = [float(r) for r in rates if r != "?"]
    # A bar that drops ticks is cheaper and slower: its figure only counts at full speed.
    if not measured:
        print("bar scroll rate: not measured (no line in view)")
    elif min(measured) < 98.5:
        print(f"bar scroll rate: {min(measured):.1f} px/s, below 100: the bar drops ticks")
    else:
        print(f"bar scroll rate: {min(measured):.1f} px/s, full speed")


COMMANDS = {"usage": lambda seconds, *targets: usage(float(seconds), targets), "cpu": cpu, "memory": memory,
            "scroll": scroll, "gaps": gaps, "bar-report": bar_report}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
