#!/usr/bin/env python3
"""The bar's place on a desktop with its usual panels: docked at the bottom
of the area the panels leave, over none of them, with maximized windows
ending above it; following a panel that moves; its menu from the mouse and
the keyboard; off every taskbar; not movable; a clean exit. One program start.
    dock_desktop_test.py SETUP TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
SETUP names the desktop (deskharness.SETUPS); DESK_MONITORS=2 splits the
screen into two monitors."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402

def main():
    setup, ticker_path, workdir, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.ticker_on(setup, ticker_path, workdir, checks) as (desk, ticker):
        steps(desk, ticker, checks, artifacts)
    checks.finish()


def overlapped_panels(x, ticker):
    """Panels, and docks that reserve nothing where they are shown, under the bar."""
    bar = ticker.geometry()
    found = []
    for p in ticker.panels.current(ticker.bar) + ticker.panels.quiet_docks:
        try:
            if x.viewable(p) and bar.overlaps(x.geometry(p)):
                found.append(str(x.geometry(p)))
        except Exception:
            continue
    return " ".join(found)


def check_docked(x, ticker, checks, what):
    h.poll(lambda: ticker.is_docked() and not overlapped_panels(x, ticker), 50)
    checks.check(f"{what}: bar at the bottom of the free area ({ticker.geometry()} vs {ticker.docked_geometry()})",
                 ticker.is_docked())
    over = overlapped_panels(x, ticker)
    checks.check(f"{what}: bar over no panel ({over})", not over)


def maximized(desk, ticker, checks, artifacts):
    """A maximized window ends above the bar (stacking_desktop_test.py
    makes one fullscreen)."""
    x, setup = desk.x, desk.setup
    # A maximized window ends at or above the bar's top (a tiler tiles it
    # instead), once the window manager has taken the bar's reservation:
    # one maximized before keeps its height.
    if not setup.stacks_docks:
        h.poll(lambda: x.work_area().bottom <= ticker.geometry().y, 50)
    other = desk.spawn(["xlogo", "-bg", "red", "-fg", "red"], "xlogo.log")
    try:
        h.wait_until(lambda: x.search(wm_class="xlogo", visible=True), 50, "the window to maximize never appeared")
        window = x.search(wm_class="xlogo", visible=True)[-1]
        if setup.maximizes:
            desk.run("wmctrl", "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")

        # Of its contents: IceWM puts a maximized window's border off the work area.
        def window_bottom():
            return x.geometry(window).bottom
        h.poll(lambda: 900 < window_bottom() <= ticker.geometry().y, 50)
        checks.check(f"a maximized window ends above the bar ({window_bottom()} <= {ticker.geometry().y})",
                     window_bottom() <= ticker.geometry().y)
        desk.screenshot(f"{artifacts}/dock-{setup.name}-maximized.png")
    finally:
        other.kill()
        other.wait()
    # The window manager is done with the window: it is gone from its list.
    h.poll(lambda: window not in x.numbers(x.root.id, "_NET_CLIENT_LIST"), 50)


def steps(desk, ticker, checks, artifacts):
    x, setup = desk.x, desk.setup
    ticker.panels.scan(ticker.bar)
    print(f"desktop: {setup.name}, panels: "
          + " ".join(str(x.geometry(p)) for p in ticker.panels.current(ticker.bar)), flush=True)

    check_docked(x, ticker, checks, "at start")
    desk.screenshot(f"{artifacts}/dock-{setup.name}.png")
    checks.check("bar is a dock", "_NET_WM_WINDOW_TYPE_DOCK" in x.window_type(ticker.bar))
    checks.check("bar asks to stay off taskbars", "_NET_WM_STATE_SKIP_TASKBAR" in x.net_wm_state(ticker.bar))
    bar = ticker.geometry()
    screen_h = x.screen_size()[1]
    if not setup.stacks_docks:
        strut = x.numbers(ticker.bar, "_NET_WM_STRUT_PARTIAL")
        checks.check(f"bar reserves its rows ({strut})",
                     strut == [0, 0, 0, screen_h - bar.y, 0, 0, 0, 0, 0, 0, bar.x, bar.right - 1])

    if setup.ewmh:
        maximized(desk, ticker, checks, artifacts)

    # The bar follows a panel that moves, where the desktop lets a script move one.
    if setup.moves_panel == "tint2":
        desk.move_panel("top")
        ticker.panels.scan(ticker.bar)
        check_docked(x, ticker, checks, "panel moved to the top")
    elif setup.moves_panel == "xfconf":
        desk.run("xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/position", "-s", "p=10;x=960;y=1066")
        h.poll(lambda: ticker.free_area() != h.Rect(0, 0, 1920, 1080), 50)
        check_docked(x, ticker, checks, "top panel moved to the bottom")

    # The user can't move it.
    desk.run("xdotool", "windowmove", str(ticker.bar), "300", "400")
    h.poll(ticker.is_docked, 30)
    checks.check(f"bar returns to its dock after a move ({ticker.geometry()})", ticker.is_docked())

    # The menu opens at the pointer; clicks land on the bar, whichever
    # monitor it is on, once the bar stands still (a panel that hides
    # itself moves it).
    ticker.wait_docked(30)
    bar = ticker.geometry()
    print(f"bar at {bar.x},{bar.y} {bar.w}x{bar.h}", flush=True)
    px, py = bar.x + 700, bar.y + 9
    if ticker.click_for_menu(px, py, 30):
        menu = x.geometry(ticker.menu())
        checks.check(f"menu opens at the pointer ({menu.x},{menu.y} {menu.w}x{menu.h})",
                     menu.x == px and py in (menu.y, menu.bottom))
    else:
        checks.fail("menu opens at the pointer (no menu opened)")
    ticker.close_menu(30)

    # After a click on the bar, the keyboard opens the menu at its corner.
    ticker.click_until(px, py, 1, lambda: x.focus() == ticker.bar, 30)
    checks.check("a click gives the bar the keyboard", x.focus() == ticker.bar)
    ticker.key("shift+F10")
    h.poll(ticker.menu, 30)
    menu = ticker.menu()
    checks.check("shift+F10 opens the menu", menu is not None)
    if menu:
        m = x.geometry(menu)
        if not setup.tells_dock_place:
            # It does not tell a dock where it put it, so Qt takes the bar
            # for where it asked to be.
            checks.note(f"the keyboard's menu opens at {m.x},{m.y} ({m.w}x{m.h})")
        else:
            checks.check(f"the keyboard's menu opens at the bar's corner ({m.x},{m.y} {m.w}x{m.h})",
                         m.x == bar.x and bar.y in (m.y, m.bottom))
        ticker.close_menu(30)

    # exit ends the process with code 0.
    ticker.click_for_menu(px, py, 30)
    ticker.wait_painted(ticker.menu())
    ticker.key("Up", "Return")
    ticker.check_exit_code_0()


h.run(main)
