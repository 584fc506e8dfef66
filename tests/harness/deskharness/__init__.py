"""The harness of the desktop tests and the measuring scripts: virtual X
desktops (desktop.Desktop, and the table of how desktops differ,
desktop.SETUPS), headless sway (sway.SwayDesktop), the ticker on one
(ticker.Ticker), the X server's state read through its protocol (xstate.X),
rectangles (rect.Rect), bounded waits for conditions (waiting) and the
checks of a run (checks.Checks)."""
import contextlib
import os
import sys

from .checks import Checks
from .desktop import SETUPS, Desktop, end_process
from .rect import Rect
from .sway import SwayDesktop
from .ticker import BAR_ROWS, Ticker
from .waiting import Timeout, first, holds, poll, wait_until

__all__ = ["Checks", "SETUPS", "Desktop", "SwayDesktop", "end_process", "Rect", "BAR_ROWS", "Ticker", "Timeout",
           "first", "holds", "poll", "wait_until", "desktop", "sway_desktop", "ticker_on", "run"]


@contextlib.contextmanager
def desktop(setup="openbox", edge="bottom", dpi=None):
    """A desktop for one test run, set as this process's environment
    (DISPLAY, HOME...) and taken down at the end, whatever happens.
    DESK_GEOMETRY and DESK_MONITORS=2 (two RandR monitors) shape it; dpi:
    see Desktop.start."""
    desk = Desktop.start(setup, os.environ.get("DESK_GEOMETRY", "1920x1080x24"), edge,
                         int(os.environ.get("DESK_MONITORS", "1")), dpi=dpi)
    saved = dict(os.environ)
    os.environ.update(desk.env)
    os.environ.pop("WAYLAND_DISPLAY", None)
    try:
        yield desk
    finally:
        os.environ.clear()
        os.environ.update(saved)
        desk.stop()


@contextlib.contextmanager
def sway_desktop(artifacts, wayland_input):
    """Headless sway for one test run, taken down at the end, whatever happens."""
    desk = SwayDesktop.start(artifacts, wayland_input)
    try:
        yield desk
    finally:
        desk.stop()


@contextlib.contextmanager
def ticker_on(setup, ticker_path, workdir, checks):
    """The program started in workdir (or in workdir(desk), a folder made on
    the desktop) on a desktop of its own; yields (desk, ticker) and ends
    both at the end, whatever happens."""
    with desktop(setup) as desk:
        folder = workdir(desk) if callable(workdir) else workdir
        ticker = Ticker(desk, checks).start(ticker_path, folder)
        try:
            yield desk, ticker
        finally:
            ticker.stop()


def run(test):
    """Runs a test's main: a Timeout of a step the rest needs ends the run
    with its message."""
    try:
        test()
    except Timeout as stop:
        print(f"FAIL: {stop}", flush=True)
        sys.exit(1)
