#!/usr/bin/env python3
"""The bar on a real desktop: docking, window-manager hints, stacking, the
popup menu, the configuration window, the about box and a clean exit.
    bar_desktop_test.py TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402

MENU_SHOT = h.Rect(650, 800, 400, 300)


def main():
    ticker_path, workdir, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.ticker_on("openbox", ticker_path, workdir, checks) as (desk, ticker):
        try:
            steps(desk, desk.x, ticker, checks, ticker_path, workdir, artifacts)
        finally:
            desk.x.remove_root_property("RESOURCE_MANAGER")
    checks.finish()


def steps(desk, x, ticker, checks, ticker_path, workdir, artifacts):
    # Docked directly above the bottom panel, as wide as the work area.
    h.poll(ticker.is_docked, 30)
    checks.check(f"bar docks to the bottom of the work area ({ticker.geometry()} vs {ticker.docked_geometry()})",
                 ticker.is_docked())
    checks.check("bar lies directly above the panel", ticker.docked_geometry() == h.Rect(0, 1031, 1920, 19))
    checks.check("bar stays above other windows", "_NET_WM_STATE_ABOVE" in x.net_wm_state(ticker.bar))
    checks.check("bar has no taskbar entry", "_NET_WM_STATE_SKIP_TASKBAR" in x.net_wm_state(ticker.bar))
    desk.screenshot(f"{artifacts}/bar.png", h.Rect(0, 1030, 1920, 50))

    # Another window raised over the bar does not cover it.
    other = desk.spawn(["xlogo", "-geometry", "400x300+100+900"], "xlogo.log")
    try:
        h.wait_until(lambda: x.search(wm_class="xlogo"), 50, "the other window never appeared")
        other_window = x.search(wm_class="xlogo")[-1]
        desk.run("xdotool", "windowactivate", "--sync", str(other_window))

        def bar_above():
            stack = x.stacking()
            return stack.index(ticker.bar) > stack.index(other_window)
        desk.run("xdotool", "windowraise", str(other_window))
        h.poll(bar_above, 50)
        checks.check("bar stacks above an activated window, and stays there", h.holds(bar_above, 5))
    finally:
        other.kill()
        other.wait()

    # Moving the panel to the top moves the bar to the bottom of the screen.
    desk.move_panel("top")
    ticker.panels.scan(ticker.bar)
    bottom = h.Rect(0, 1061, 1920, 19)
    h.poll(lambda: ticker.geometry() == bottom, 30)
    checks.check(f"bar follows the work area when the panel moves ({ticker.geometry()})", ticker.geometry() == bottom)

    # The user can't move it: a window-manager move is undone.
    desk.run("xdotool", "windowmove", str(ticker.bar), "300", "400")
    h.poll(lambda: ticker.geometry() == bottom, 50)
    checks.check(f"bar returns to its dock after a move and stays ({ticker.geometry()})",
                 h.holds(lambda: ticker.geometry() == bottom, 5))

    # A right-click opens the menu at the pointer (above it, at the screen's bottom).
    if ticker.click_for_menu(700, 1070, 30):
        menu = x.geometry(ticker.menu())
        checks.check(f"menu opens at the pointer ({menu.x},{menu.y} {menu.w}x{menu.h})",
                     menu.x == 700 and 1070 in (menu.y, menu.bottom))
    else:
        checks.fail("menu opens at the pointer (no menu opened)")
    desk.screenshot(f"{artifacts}/menu-open.png", MENU_SHOT)
    ticker.close_menu(30)

    # configure, chosen twice through the keyboard, shows one window.
    def open_configure():
        ticker.click_for_menu(700, 1070, 30)
        ticker.key("Down", "Down", "Right", "Down", "Down", "Return")
        h.poll(lambda: not ticker.menu_windows(), 50)
        h.poll(ticker.config_windows, 50)
    open_configure()
    open_configure()
    forms = ticker.config_windows()
    checks.check(f"configure shows one configuration window ({len(forms)})", len(forms) == 1)
    if forms:
        checks.check("configuration window has no taskbar entry",
                     "_NET_WM_STATE_SKIP_TASKBAR" in x.net_wm_state(forms[0]))
    checks.check("bar keeps no taskbar entry", "_NET_WM_STATE_SKIP_TASKBAR" in x.net_wm_state(ticker.bar))

    # The about box stands centred on the screen, its frame included.
    ticker.click_for_menu(700, 1070, 30)
    ticker.wait_painted(ticker.menu())
    ticker.key("Down", "Down", "Down", "Return")

    def about_box():
        boxes = x.search(pid=ticker.pid, name="Information", visible=True)
        return boxes[0] if boxes else None
    box = h.poll(about_box, 50) and about_box()
    if box:
        def frame():
            left, right, top, bottom = (x.numbers(box, "_NET_FRAME_EXTENTS") or [0, 0, 0, 0])[:4]
            g = x.geometry(box)
            return h.Rect(g.x - left, g.y - top, g.w + left + right, g.h + top + bottom)
        width, height = x.screen_size()

        def off_centre():
            outer = frame()
            return outer.x + outer.w / 2 - width / 2, outer.y + outer.h / 2 - height / 2
        h.poll(lambda: all(abs(d) <= 1 for d in off_centre()), 50)
        off = off_centre()
        checks.check(f"the about box stands centred on the screen ({frame()}, {off[0]:+.1f},{off[1]:+.1f} off centre)",
                     all(abs(d) <= 1 for d in off))
        desk.screenshot(f"{artifacts}/about-box.png")
        ticker.key("Return")
        h.poll(lambda: not about_box(), 50)
        checks.check("Return closes the about box", not about_box())
    else:
        checks.fail("about opened no box")

    # exit ends the process with code 0.
    ticker.click_for_menu(700, 1070, 30)
    ticker.wait_painted(ticker.menu())
    ticker.key("Up")
    ticker.wait_painted(ticker.menu())
    desk.screenshot(f"{artifacts}/menu-exit.png", MENU_SHOT)
    ticker.key("Return")
    ticker.check_exit_code_0()

    # At 144 dpi the bar is half as high again.
    x.set_root_string("RESOURCE_MANAGER", "Xft.dpi:\t144\n")
    ticker.start(ticker_path, workdir)
    h.poll(lambda: ticker.geometry().h >= 28, 30)
    bar = ticker.geometry()
    checks.check(f"at 144 dpi the bar is 28 or 29 pixels high ({bar.h}) and still docked ({bar.bottom})",
                 bar.h in (28, 29) and bar.bottom == 1080)


h.run(main)
