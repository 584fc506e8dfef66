#!/usr/bin/env python3
"""The bar's place in the stacking order: above a window that covers its
row; under a fullscreen window while that is active on its monitor, and
back on top once it leaves fullscreen or loses the focus; without a window
manager that keeps a band above the others (twm, none), back on top of a
window mapped over it within a second.
    stacking_desktop_test.py SETUP TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402

RED = (255, 0, 0)
BLUE = (0, 0, 255)


def main():
    setup, ticker_path, workdir, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.ticker_on(setup, ticker_path, workdir, checks) as (desk, ticker):
        ticker.wait_docked(50)
        windows = []
        try:
            if desk.setup.ewmh:
                fullscreen(desk, ticker, checks, artifacts, windows)
            else:
                mapped_over(desk, ticker, checks, artifacts, windows)
        finally:
            for window in windows:
                window.kill()
                window.wait()
    checks.finish()


def open_window(desk, windows, colour, geometry):
    """An xlogo window of one colour, named after it; its id once it shows."""
    name = "red" if colour == RED else "blue"
    windows.append(desk.spawn(["xlogo", "-name", name, "-bg", name, "-fg", name, "-geometry", geometry],
                              f"xlogo-{name}.log"))
    x = desk.x
    h.wait_until(lambda: x.search(wm_class=name, visible=True), 50, f"the {name} window never appeared")
    return x.search(wm_class=name, visible=True)[-1]


def bar_pixel(x, ticker):
    """The colour in the middle of the bar's row where it is now (a panel
    that hides itself for a fullscreen window may let it move once), left
    of its text."""
    bar = ticker.geometry()
    return x.shot(h.Rect(bar.x + 300, bar.y + bar.h // 2, 1, 1)).pixel(0, 0)


def fullscreen(desk, ticker, checks, artifacts, windows):
    x = desk.x
    bar = ticker.geometry()
    red = open_window(desk, windows, RED, f"800x400+{bar.x + 100}+{bar.y - 200}")
    desk.run("wmctrl", "-i", "-r", str(red), "-b", "add,fullscreen")
    desk.run("wmctrl", "-i", "-a", str(red))
    h.poll(lambda: x.active_window() == red and bar_pixel(x, ticker) == RED, 50)
    desk.screenshot(f"{artifacts}/stacking-{desk.setup.name}-fullscreen.png")
    checks.check(f"a fullscreen window, active, covers the bar ({bar_pixel(x, ticker)})", bar_pixel(x, ticker) == RED)
    desk.run("wmctrl", "-i", "-r", str(red), "-b", "remove,fullscreen")
    h.poll(lambda: bar_pixel(x, ticker) not in (RED, BLUE), 50)
    checks.check(f"out of fullscreen, the bar is back on top ({bar_pixel(x, ticker)})", bar_pixel(x, ticker) not in (RED, BLUE))
    if not desk.setup.maximizes:
        return  # a tiler shows no other window over a fullscreen one
    desk.run("wmctrl", "-i", "-r", str(red), "-b", "add,fullscreen")
    h.poll(lambda: bar_pixel(x, ticker) == RED, 50)
    # Another window takes the focus; the fullscreen one stays where it is.
    blue = open_window(desk, windows, BLUE, f"300x200+{bar.x + 700}+100")
    desk.run("wmctrl", "-i", "-a", str(blue))
    h.poll(lambda: x.active_window() == blue and bar_pixel(x, ticker) not in (RED, BLUE), 50)
    desk.screenshot(f"{artifacts}/stacking-{desk.setup.name}-focus-lost.png")
    if desk.setup.fullscreen_over_panels:
        checks.note("the window manager keeps a fullscreen window without the focus over the panels, and the bar "
                    f"with them ({bar_pixel(x, ticker)})")
    else:
        checks.check(f"the fullscreen window without the focus: the bar on top ({bar_pixel(x, ticker)})",
                     bar_pixel(x, ticker) not in (RED, BLUE))


def mapped_over(desk, ticker, checks, artifacts, windows):
    x = desk.x
    bar = ticker.geometry()
    open_window(desk, windows, RED, f"800x400+{bar.x + 100}+{bar.y - 200}")
    # Within a second (ten tries of a tenth), not timed: a bound on the wait.
    h.poll(lambda: bar_pixel(x, ticker) not in (RED,), 10)
    desk.screenshot(f"{artifacts}/stacking-{desk.setup.name}-mapped-over.png")
    checks.check(f"a window mapped over the bar leaves it on top ({bar_pixel(x, ticker)})", bar_pixel(x, ticker) != RED)


h.run(main)
