#!/usr/bin/env python3
"""The desktop tests on the desktops that CI does not install: fluxbox,
marco + mate-panel, kwin_x11, mutter and muffin with tint2, awesome, bspwm +
polybar, herbstluftwm + tint2, lxqt-panel on openbox, twm, no window manager,
and openbox + tint2 on two RandR monitors (the primary one on the right). It
installs their Debian packages first (as root, or through sudo), then runs
each desktop on its own, bounded in time: the dock test
(dock_desktop_test.py), the desktop's events under the bar
(dock_events_desktop_test.py), the stacking order (stacking_desktop_test.py)
and a window moved onto the bar's row and activated (--over-window). It
prints one line per desktop for the README's table, and ends with code 1
when any desktop failed.
    tests/desktop/more_desktops.sh [--all] [--runs N] [--jobs N] [--only NAME,...] [BUILD_DIR]
--all: the CI desktops too; --runs: each desktop that many times in a row;
--jobs: that many desktops at once (a loaded machine); --only: those
desktops (their harness names)."""
import argparse
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import deskharness as h  # noqa: E402
from deskharness.packages import install_missing  # noqa: E402

RED = (255, 0, 0)
# marco aborts without the MATE settings' schemas, muffin without Cinnamon's.
PACKAGES = ["fluxbox", "marco", "mate-settings-daemon-common", "mate-panel", "kwin-x11", "mutter", "muffin",
            "cinnamon-settings-daemon", "awesome", "bspwm", "polybar", "herbstluftwm", "lxqt-panel", "twm",
            "x11-xserver-utils"]
# (row of the table, harness name, environment); the events' test resizes
# the screen, which takes away monitors made with xrandr --setmonitor.
CI_DESKTOPS = [("openbox + tint2", "openbox", {}), ("xfwm4 + xfce4-panel", "xfce", {}), ("i3 + i3bar", "i3", {}),
               ("icewm", "icewm", {})]
DESKTOPS = [("fluxbox", "fluxbox", {}), ("marco + mate-panel", "marco", {}), ("kwin_x11 + tint2", "kwin", {}),
            ("mutter + tint2", "mutter", {}), ("muffin + tint2", "muffin", {}), ("awesome", "awesome", {}),
            ("bspwm + polybar", "bspwm", {}), ("herbstluftwm + tint2", "herbstluftwm", {}),
            ("openbox + lxqt-panel", "lxqt", {}), ("twm", "twm", {}), ("no window manager", "none", {}),
            ("openbox + tint2, two monitors", "openbox", {"DESK_MONITORS": "2", "DESK_GEOMETRY": "3840x1080x24"})]
TESTS = ["dock_desktop_test.py", "dock_events_desktop_test.py", "stacking_desktop_test.py"]
ONE_SCREEN_TESTS = ["dock_events_desktop_test.py"]


def over_window(setup, ticker_path, artifacts):
    """The bar stays over a normal window that is moved onto its row and
    activated (run by the script itself, one desktop per run):
        more_desktops.py --over-window SETUP TICKER ARTIFACT_DIR"""
    checks = h.Checks()
    with h.desktop(setup) as desk:
        x = desk.x
        ticker = h.Ticker(desk, checks).start(ticker_path, os.path.dirname(ticker_path))
        other = None
        try:
            # The window goes onto the row where the bar docks, not where it
            # first appears.
            ticker.wait_docked(50)
            bar = ticker.geometry()
            wx, wy = bar.x + 100, bar.y - 150
            other = desk.spawn(["xlogo", "-bg", "red", "-fg", "red", "-geometry", f"600x300+{wx}+{wy}"], "xlogo.log")
            h.poll(lambda: x.search(wm_class="xlogo", visible=True), 50)
            found = x.search(wm_class="xlogo", visible=True)
            if not found:
                checks.fail("no window to activate")
                checks.finish()
            window = found[-1]

            # Asked again until it gets there: a window manager may place the
            # window itself once it maps it; some keep it off the bar's row.
            def moved_onto_row():
                desk.run("xdotool", "windowmove", str(window), str(wx), str(wy))
                return x.geometry(window).bottom > bar.y
            h.poll(moved_onto_row, 20)
            desk.run("xdotool", "windowactivate", str(window))
            desk.run("wmctrl", "-i", "-a", str(window))
            h.poll(lambda: x.active_window() == window, 30)
            shot_path = f"{artifacts}/over-{setup}.png"
            state = {}

            # Once the window shows where it is now (red), the stacking is done.
            def shown_red():
                state["w"] = x.geometry(window)
                state["shot"] = x.shot()
                return state["shot"].pixel(state["w"].x + 5, state["w"].y + 5) == RED
            h.poll(shown_red, 30)
            w, shot = state.get("w") or x.geometry(window), state.get("shot") or x.shot()
            shot.save_png(shot_path)
            if w.bottom <= bar.y:
                checks.note(f"the window manager keeps the window off the bar's row ({w.x},{w.y} {w.w}x{w.h})")
            else:
                checks.check(f"the bar stays over an activated window ({w.x},{w.y} {w.w}x{w.h})",
                             shot.pixel(w.x + 5, w.y + 5) == RED and shot.pixel(w.x + 100, bar.bottom - 1) != RED)
        finally:
            if other:
                other.kill()
                other.wait()
            ticker.stop()
    checks.finish()


def bounded(command, seconds, env, log):
    """Runs a command in a process group of its own, ended whole (its
    desktop with it) after that many seconds; its exit code, or None when
    it was stopped."""
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        h.end_process(process, group=True)
        return None


def lines_of(text, kind):
    return [line[len(kind) + 2:] for line in text.splitlines() if line.startswith(kind + ": ")]


def one_run(command, limit, env, log_path):
    """A test on one desktop: (failures, notes) from its log."""
    with open(log_path, "w") as log:
        code = bounded(command, limit, env, log)
    with open(log_path) as f:
        text = f.read()
    failed = lines_of(text, "FAIL")
    if code is None:
        last = [line for line in text.splitlines() if re.match(r"^(ok|FAIL|note):", line)]
        failed.append(f"stopped after {limit} s at: {last[-1] if last else ''}")
    elif code != 0 and not failed:
        failed.append(f"exit code {code}: {text.splitlines()[-1] if text else ''}")
    return failed, lines_of(text, "note")


def run(name, setup, extra_env, ticker, artifacts, limit, turn):
    """Every test on one desktop, one after the other: one row of the table."""
    env = dict(os.environ, **extra_env)
    stem = f"{artifacts}/{re.sub('[^a-z0-9]+', '-', name)}-{turn}"
    failed, notes = [], []
    # Every wait in a test is bounded; the whole run is too, so that a
    # desktop that hangs a tool costs minutes, not the evening.
    for test in TESTS:
        if extra_env.get("DESK_MONITORS") and test in ONE_SCREEN_TESTS:
            continue
        f, n = one_run([sys.executable, f"{HERE}/{test}", setup, ticker, os.path.dirname(ticker), artifacts],
                       limit, env, f"{stem}-{test.split('_desktop')[0]}.log")
        failed += [f"{test}: {line}" for line in f]
        notes += n
    f, n = one_run([sys.executable, os.path.abspath(__file__), "--over-window", setup, ticker, artifacts], 120, env,
                   f"{stem}-over.log")
    failed += [f"over a window: {line}" for line in f]
    notes += n
    line = f"{name} (run {turn}): {'; '.join(failed) or 'all checks pass'} ({'; '.join(notes)})"
    print(line, flush=True)
    return name, failed, notes


def main(args):
    if args[:1] == ["--over-window"]:
        over_window(*args[1:4])
        return
    parser = argparse.ArgumentParser(description="The desktop tests on the desktops CI does not install.")
    parser.add_argument("--all", action="store_true", help="the CI desktops too")
    parser.add_argument("--runs", type=int, default=1, help="each desktop that many times in a row")
    parser.add_argument("--jobs", type=int, default=1, help="that many desktops at once")
    parser.add_argument("--only", default="", help="those desktops, by their harness names")
    parser.add_argument("build", nargs="?", default=f"{ROOT}/build")
    options = parser.parse_args(args)
    ticker = os.path.abspath(f"{options.build}/src/app/tivranews")
    if not os.access(ticker, os.X_OK):
        sys.exit(f"build the program first: {ticker} is missing")
    install_missing(PACKAGES)
    artifacts = f"{options.build}/artifacts/more-desktops"
    os.makedirs(artifacts, exist_ok=True)
    limit = int(os.environ.get("MORE_DESKTOPS_LIMIT", "300"))  # seconds per test and desktop
    desktops = (CI_DESKTOPS if options.all else []) + DESKTOPS
    if options.only:
        wanted = options.only.split(",")
        desktops = [d for d in desktops if d[1] in wanted]

    def runs_of(desktop):
        name, setup, env = desktop
        return [run(name, setup, env, ticker, artifacts, limit, turn) for turn in range(1, options.runs + 1)]
    with ThreadPoolExecutor(max(1, options.jobs)) as pool:
        results = [r for runs in pool.map(runs_of, desktops) for r in runs]
    rows = {}
    for name, failed, notes in results:
        row = rows.setdefault(name, {"failed": [], "notes": notes, "runs": 0})
        row["runs"] += 1
        row["failed"] += failed
    print()
    print("| desktop | result | notes |")
    print("|---|---|---|")
    for name, row in rows.items():
        result = "; ".join(row["failed"]) or f"all checks pass ({row['runs']} of {row['runs']} runs)"
        print(f"| {name} | {result} | {'; '.join(row['notes'])} |")
    sys.exit(1 if any(row["failed"] for row in rows.values()) else 0)


h.run(lambda: main(sys.argv[1:]))
