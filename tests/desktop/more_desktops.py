#!/usr/bin/env python3
"""The dock checks of dock_desktop_test.py on the desktops that CI does not
install: fluxbox, marco + mate-panel, kwin_x11 + tint2, mutter + tint2, and
openbox + tint2 on two RandR monitors (the primary one on the right). It
installs the window managers first (as root, or through sudo), then prints
one line per desktop for the README's table. Each desktop also gets a
window moved onto the bar's row and activated (--over-window).
    tests/desktop/more_desktops.sh [--all] [BUILD_DIR]   (--all: the CI desktops too)"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import deskharness as h  # noqa: E402
from deskharness.packages import install_missing  # noqa: E402

RED = (255, 0, 0)
# marco aborts without the MATE settings' schemas.
PACKAGES = ["fluxbox", "marco", "mate-settings-daemon-common", "mate-panel", "kwin-x11", "mutter",
            "x11-xserver-utils"]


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


def run(name, setup, ticker, artifacts, limit, extra_env=None):
    """The dock test and the check over an activated window on one desktop:
    one row of the table."""
    env = dict(os.environ, **(extra_env or {}))
    log_path = f"{artifacts}/{re.sub('[^a-z0-9]+', '-', name)}.log"
    # Every wait in the test is bounded; the whole run is too, so that a
    # desktop that hangs a tool costs minutes, not the evening.
    with open(log_path, "w") as log:
        code = bounded([sys.executable, f"{HERE}/dock_desktop_test.py", setup, ticker, os.path.dirname(ticker),
                        artifacts], limit, env, log)
    with open(log_path) as f:
        text = f.read()
    broken = []
    if code is None:
        last = [line for line in text.splitlines() if re.match(r"^(ok|FAIL|note):", line)]
        broken.append(f"stopped after {limit} s at: {last[-1] if last else ''}")
    elif code != 0 and not lines_of(text, "FAIL"):
        broken.append(f"exit code {code}: {text.splitlines()[-1] if text else ''}")
    with open(f"{log_path}.over", "w") as log:
        code = bounded([sys.executable, os.path.abspath(__file__), "--over-window", setup, ticker, artifacts],
                       120, env, log)
    with open(f"{log_path}.over") as f:
        over = f.read()
    os.remove(f"{log_path}.over")
    with open(log_path, "a") as f:
        f.write(over)
    if code != 0 and not lines_of(over, "FAIL"):
        broken.append(f"the check over an activated window ended with {code}: "
                      f"{over.splitlines()[-1] if over else ''}")
    text += over
    failed = ";".join(lines_of(text, "FAIL") + broken)
    note = ";".join(lines_of(text, "note"))
    print(f"{name}: {failed or 'all checks pass'} ({note})", flush=True)
    return f"| {name} | {failed or 'all checks pass'} | {note} |"


def main(args):
    if args[:1] == ["--over-window"]:
        over_window(*args[1:4])
        return
    everything = args[:1] == ["--all"]
    if everything:
        args = args[1:]
    build = args[0] if args else f"{ROOT}/build"
    ticker = os.path.abspath(f"{build}/src/app/tivranews")
    if not os.access(ticker, os.X_OK):
        sys.exit(f"build the program first: {ticker} is missing")
    install_missing(PACKAGES)
    artifacts = f"{build}/artifacts/more-desktops"
    os.makedirs(artifacts, exist_ok=True)
    limit = int(os.environ.get("MORE_DESKTOPS_LIMIT", "300"))  # seconds per desktop, as in CI
    desktops = []
    if everything:  # the CI desktops too
        desktops += [("openbox + tint2", "openbox"), ("xfwm4 + xfce4-panel", "xfce"), ("i3 + i3bar", "i3"),
                     ("icewm", "icewm")]
    desktops += [("fluxbox", "fluxbox"), ("marco + mate-panel", "marco"), ("kwin_x11 + tint2", "kwin"),
                 ("mutter + tint2", "mutter")]
    rows = [run(name, setup, ticker, artifacts, limit) for name, setup in desktops]
    rows.append(run("openbox + tint2, two monitors", "openbox", ticker, artifacts, limit,
                    {"DESK_MONITORS": "2", "DESK_GEOMETRY": "3840x1080x24"}))
    print()
    print("| desktop | result | fullscreen |")
    print("|---|---|---|")
    print("\n".join(rows))


h.run(lambda: main(sys.argv[1:]))
