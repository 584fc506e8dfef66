#!/usr/bin/env python3
"""The bar keeps its place while the desktop changes under it: another
workspace, a screen that changes size, the panel going and coming back,
and a second instance of the program.
    dock_events_desktop_test.py SETUP TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
SETUP names the desktop (deskharness.SETUPS); openbox runs every step, the
others the second instance only."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402


def main():
    setup, ticker_path, workdir, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.desktop(setup) as desk:
        first = h.Ticker(desk, checks).start(ticker_path, workdir)
        second = h.Ticker(desk, checks)
        try:
            steps(desk, first, second, checks, ticker_path, workdir, artifacts)
        finally:
            first.stop()
            second.stop()
    checks.finish()


def strut_bottom(x, wid):
    strut = x.numbers(wid, "_NET_WM_STRUT_PARTIAL")
    return strut[3] if strut else None


def panel_top(x, ticker, screen_h):
    """The top of the panel at the bottom of the screen."""
    for p in ticker.panels.current(ticker.bar):
        g = x.geometry(p)
        if g.bottom == screen_h:
            return g.y
    return None


def resize_screen(desk, width, height):
    """Xvfb has one mode; RandR switches to another that the test adds."""
    mode = f"{width}x{height}"
    output = desk.x.connected_output()
    if mode not in desk.x.mode_names():
        desk.run("xrandr", "--newmode", mode, "10", *(str(width + i) for i in range(4)),
                 *(str(height + i) for i in range(4)))
        desk.run("xrandr", "--addmode", output, mode)
    desk.run("xrandr", "--output", output, "--mode", mode, "--fb", mode)


def steps(desk, ticker, second, checks, ticker_path, workdir, artifacts):
    x = desk.x
    ticker.panels.scan(ticker.bar)
    if not ticker.wait_docked():
        checks.fail("the bar is not docked at start")
    start = ticker.geometry()
    print(f"desktop: {desk.setup.name}, bar at {start}, work area {x.work_area()}", flush=True)

    if desk.setup.name == "openbox":
        # Another workspace: the bar is there too, and reserves its row there.
        desk.run("wmctrl", "-s", "1")
        h.poll(lambda: x.current_desktop() == 1, 50)
        on = x.numbers(ticker.bar, "_NET_WM_DESKTOP")
        checks.check(f"the bar is on every desktop ({on})", on == [h.xstate.ANY_DESKTOP])
        checks.check("the bar is viewable on workspace 2", x.viewable(ticker.bar))
        areas = set(x.work_areas())
        checks.check(f"the work area is the same on every workspace ({' '.join(map(str, areas))})", len(areas) == 1)
        desk.screenshot(f"{artifacts}/dock-events-workspace2.png")
        desk.run("wmctrl", "-s", "0")

        # A smaller screen: on the panel, 1600 wide, its own row reserved.
        resize_screen(desk, 1600, 900)
        h.poll(lambda: x.screen_size() == (1600, 900) and panel_top(x, ticker, 900) is not None, 50)
        ticker.panels.scan(ticker.bar)

        def on_panel():
            return h.Rect(0, panel_top(x, ticker, 900) - 19, 1600, 19)
        h.poll(lambda: ticker.geometry() == on_panel(), 50)
        top = panel_top(x, ticker, 900)
        checks.check(f"after a resize to 1600x900 the bar sits on the panel ({ticker.geometry()}, panel top {top})",
                     top is not None and ticker.geometry() == on_panel())
        reserved = strut_bottom(x, ticker.bar)
        checks.check(f"it reserves its row and the panel's ({reserved})", top is not None and reserved == 900 - top + 19)
        desk.screenshot(f"{artifacts}/dock-events-1600x900.png")
        resize_screen(desk, 1920, 1080)
        h.poll(lambda: x.screen_size() == (1920, 1080), 50)
        ticker.panels.scan(ticker.bar)
        h.poll(lambda: ticker.geometry() == start, 50)
        checks.check(f"back at 1920x1080 the bar is where it began ({ticker.geometry()})", ticker.geometry() == start)

        # The panel goes: the bar drops to the bottom within 2 s; it comes
        # back: the bar stands on it again.
        desk.stop_panel()
        bottom = h.Rect(0, 1061, 1920, 19)
        h.poll(lambda: ticker.geometry() == bottom, 20)
        checks.check(f"without the panel the bar drops to the bottom ({ticker.geometry()})", ticker.geometry() == bottom)
        reserved = strut_bottom(x, ticker.bar)
        checks.check(f"and reserves its row only ({reserved})", reserved == 19)
        desk.panel = desk.start_tint2("bottom")
        ticker.panels.scan(ticker.bar)
        h.poll(lambda: ticker.geometry() == start, 50)
        checks.check(f"a panel started again has the bar on it ({ticker.geometry()})", ticker.geometry() == start)

    # A second instance stands on the first; they stay still; when the lower
    # one exits, the upper comes down.
    second.start(ticker_path, workdir, log_name="ticker2.log")
    lower, upper = start, start.above(19)

    def stacked():
        return ticker.geometry() == lower and second.geometry() == upper
    h.poll(stacked, 30)
    checks.check(f"two bars stand one on the other ({ticker.geometry()} and {second.geometry()})", stacked())
    checks.check("and stay still", h.holds(stacked, 20))
    area = x.work_area()
    checks.check(f"the work area ends above the two bars, no more than 2 px higher ({area})",
                 upper.y - 2 <= area.bottom <= upper.y)
    desk.screenshot(f"{artifacts}/dock-events-{desk.setup.name}-two-bars.png")
    ticker.process.send_signal(signal.SIGTERM)
    h.poll(lambda: not ticker.alive(), 50)
    try:
        code = ticker.process.wait(30)
    except Exception:
        code = None
    checks.check(f"the first instance ends with code 0 on SIGTERM ({code})", code == 0)
    h.poll(lambda: second.geometry() == lower, 30)
    checks.check(f"the upper bar comes down ({second.geometry()})", second.geometry() == lower)


h.run(main)
