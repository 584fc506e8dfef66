#!/usr/bin/env python3
"""The bar keeps its place while the desktop changes under it: another
workspace, a screen that changes size (three times and back), the panel
going and coming back, a reservation withdrawn while its window stays, the
window manager's own toolbar hidden and shown, the resolution doubled
(the menu drawn whole at the new scale), a panel that hides itself,
and a second instance of the program. Each desktop runs the steps its
panels allow (deskharness.SETUPS).
    dock_events_desktop_test.py SETUP TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402


def main():
    setup, ticker_path, workdir, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    # openbox's run changes the resolution too, told by an XSETTINGS manager.
    with h.desktop(setup, dpi=96 if setup == "openbox" else None) as desk:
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


def docked_now(ticker, checks, what, tries=50):
    """The bar docks where the desk says, read afresh, within the bound."""
    ticker.panels.scan(ticker.bar)
    h.poll(ticker.is_docked, tries)
    return checks.check(f"{what} ({ticker.geometry()}, docked is {ticker.docked_geometry()})", ticker.is_docked())


def workspaces(desk, ticker, checks, artifacts):
    """Another workspace: the bar is there too, and reserves its row there."""
    x = desk.x
    desk.run("wmctrl", "-s", "1")
    h.poll(lambda: x.current_desktop() == 1, 50)
    on = x.numbers(ticker.bar, "_NET_WM_DESKTOP")
    checks.check(f"the bar is on every desktop ({on})", on == [h.xstate.ANY_DESKTOP])
    checks.check("the bar is viewable on workspace 2", x.viewable(ticker.bar))
    areas = set(x.work_areas())
    checks.check(f"the work area is the same on every workspace ({' '.join(map(str, areas))})", len(areas) == 1)
    desk.screenshot(f"{artifacts}/dock-events-workspace2.png")
    desk.run("wmctrl", "-s", "0")


def resizes(desk, ticker, checks, artifacts, start):
    """1920x1080 to 1600x900 and back, three times: on the panel each time,
    its own row and the panel's reserved."""
    x = desk.x
    for turn in range(1, 4):
        desk.resize_screen(1600, 900)
        h.poll(lambda: panel_top(x, ticker, 900) is not None, 50)
        ticker.panels.scan(ticker.bar)

        def on_panel():
            return h.Rect(0, panel_top(x, ticker, 900) - 19, 1600, 19)
        h.poll(lambda: ticker.geometry() == on_panel() and strut_bottom(x, ticker.bar) == 900 - on_panel().y, 50)
        top = panel_top(x, ticker, 900)
        checks.check(f"resize {turn} to 1600x900: the bar on the panel ({ticker.geometry()}, panel top {top})",
                     top is not None and ticker.geometry() == on_panel())
        reserved = strut_bottom(x, ticker.bar)
        checks.check(f"resize {turn}: it reserves its row and the panel's ({reserved})",
                     top is not None and reserved == 900 - top + 19)
        if turn == 1:
            desk.screenshot(f"{artifacts}/dock-events-{desk.setup.name}-1600x900.png")
        desk.resize_screen(1920, 1080)
        ticker.panels.scan(ticker.bar)
        h.poll(lambda: ticker.geometry() == start and strut_bottom(x, ticker.bar) == 1080 - start.y, 50)
        checks.check(f"resize {turn} back to 1920x1080: the bar where it began ({ticker.geometry()}, "
                     f"{strut_bottom(x, ticker.bar)} rows reserved)",
                     ticker.geometry() == start and strut_bottom(x, ticker.bar) == 1080 - start.y)


def panel_restarted(desk, ticker, checks, start):
    """The panel goes: the bar drops to the bottom; it comes back: the bar
    stands on it again."""
    x = desk.x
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


def reservation_withdrawn(desk, ticker, checks):
    """A window that reserves 80 rows at the bottom, then takes its
    reservation back and stays: the bar comes down at once."""
    x = desk.x
    start = ticker.geometry()
    w, screen_h = x.screen_size()
    strut = [0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, w - 1]
    # A plain window of its own, not a dock: without its reservation it keeps nothing.
    window = x.root.create_window(200, 200, 300, 100, 0, x.display.screen().root_depth)
    x.set_strut(window.id, strut)
    window.map()
    x.display.sync()
    try:
        # Its reservation counts once the window manager has mapped it.
        h.poll(lambda: x.viewable(window.id) and x.work_area().bottom <= screen_h - 80, 50)
        over = h.Rect(start.x, min(start.y, screen_h - 80 - 19), start.w, 19)
        docked_now(ticker, checks, "a window reserving 80 rows: the bar above them")
        checks.check(f"the bar stands higher than it began ({ticker.geometry()} vs {start})", ticker.geometry() == over)
        x.set_strut(window.id, None)
        docked_now(ticker, checks, "the reservation withdrawn, its window still there: the bar back down", 20)
        checks.check(f"back where it began ({ticker.geometry()})", ticker.geometry() == start)
    finally:
        window.destroy()
        x.display.sync()


def toolbar_hidden_and_shown(desk, ticker, checks, start):
    """The window manager's own toolbar hidden, then shown again."""
    x = desk.x
    desk.show_toolbar(False)
    bottom = h.Rect(0, 1061, 1920, 19)
    h.poll(lambda: ticker.geometry() == bottom and strut_bottom(x, ticker.bar) == 19, 50)
    checks.check(f"the toolbar hidden: the bar at the bottom ({ticker.geometry()}, "
                 f"{strut_bottom(x, ticker.bar)} rows reserved, work area {x.work_area()})",
                 ticker.geometry() == bottom and strut_bottom(x, ticker.bar) == 19)
    desk.show_toolbar(True)
    h.poll(lambda: ticker.geometry() == start, 50)
    checks.check(f"the toolbar shown again: the bar back on it ({ticker.geometry()})", ticker.geometry() == start)


def hiding_panel(desk, ticker, checks, artifacts, start):
    """tint2 hiding itself: the bar stands on its strip, and neither the
    bar nor a maximized window moves as the pointer reveals the panel."""
    x = desk.x
    other = desk.spawn(["xlogo", "-bg", "red", "-fg", "red"], "xlogo.log")
    try:
        h.wait_until(lambda: x.search(wm_class="xlogo", visible=True), 50, "the window to maximize never appeared")
        window = x.search(wm_class="xlogo", visible=True)[-1]
        desk.run("wmctrl", "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")
        for policy in ("minimum", "follow_size"):
            desk.stop_panel()
            desk.panel = desk.start_tint2("bottom", autohide=True, strut_policy=policy)
            ticker.panels.scan(ticker.bar)
            panel = ticker.panels.current(ticker.bar)[0]
            strip = h.Rect(0, 1080 - x.geometry(panel).h - 19, 1920, 19)
            h.poll(lambda: ticker.geometry() == strip, 50)
            checks.check(f"tint2 hiding itself ({policy}): the bar on its strip ({ticker.geometry()})",
                         ticker.geometry() == strip)
            h.poll(lambda: x.geometry(window).bottom == strip.y, 50)
            hidden = (ticker.geometry(), strut_bottom(x, ticker.bar), x.geometry(window))
            desk.run("xdotool", "mousemove", "960", "1079")
            h.poll(lambda: x.geometry(panel).h > 8, 50)
            checks.check(f"the pointer reveals the panel ({x.geometry(panel)})", x.geometry(panel).h > 8)
            # The bar does not move for it: the desk settles without it moving.
            h.poll(lambda: x.work_area() is not None, 5)
            shown = (ticker.geometry(), strut_bottom(x, ticker.bar), x.geometry(window))
            desk.screenshot(f"{artifacts}/dock-events-hiding-{policy}.png")
            checks.check(f"revealed ({policy}): the bar stays, and so does its reservation ({shown[:2]} vs {hidden[:2]})",
                         h.holds(lambda: (ticker.geometry(), strut_bottom(x, ticker.bar)) == hidden[:2], 10))
            if policy == "minimum":
                checks.check(f"a maximized window keeps its height ({shown[2]} vs {hidden[2]})",
                             x.geometry(window) == hidden[2])
            else:
                checks.note(f"tint2 reserves its whole height while it shows: the maximized window is {shown[2]} "
                            f"shown, {hidden[2]} hidden")
            desk.run("xdotool", "mousemove", "960", "300")
            h.poll(lambda: x.geometry(panel).h <= 8, 50)
            checks.check(f"hidden again ({policy}): the bar where it was ({ticker.geometry()})",
                         h.holds(lambda: (ticker.geometry(), strut_bottom(x, ticker.bar)) == hidden[:2], 10))
    finally:
        other.kill()
        other.wait()
        desk.stop_panel()
        desk.panel = desk.start_tint2("bottom")
    docked_now(ticker, checks, "tint2 as before: the bar on it")
    checks.check(f"where it began ({ticker.geometry()})", ticker.geometry() == start)


def along_bottom(x, docks, strip):
    """The dock that reserves nothing and stands on the screen's bottom edge
    now, a strip of a few rows or a panel; None where none does."""
    screen_h = x.screen_size()[1]
    for dock in docks:
        try:
            g = x.geometry(dock)
            if x.viewable(dock) and g.bottom == screen_h and (g.h <= 8) == strip:
                return dock
        except Exception:
            continue
    return None


def dock_hides(desk, ticker, checks, artifacts):
    """XFCE's dock hides while the active window is over it (its intelligent
    mode), leaving a strip of its own along the screen's edge, and shows
    again when that window goes: once the bar has seen it hidden, it stands
    on the strip, and neither it, its reservation nor a maximized window's
    height changes as the dock shows and hides."""
    x = desk.x
    screen_w, screen_h = x.screen_size()
    ticker.panels.scan(ticker.bar)
    docks = ticker.panels.quiet_docks
    dock = along_bottom(x, docks, strip=False)
    if not checks.check(f"the dock shows at the bottom ({dock})", dock is not None):
        return
    shown_at = x.geometry(dock)
    over_at = (str(shown_at.x - 50), str(shown_at.y - 200))
    windows = []
    try:
        for name, geometry in (("maximized", "300x200+100+100"), ("over", "400x300+{}+{}".format(*over_at))):
            windows.append(desk.spawn(["xlogo", "-name", name, "-geometry", geometry], f"xlogo-{name}.log"))
            h.wait_until(lambda: x.search(wm_class=name, visible=True), 50, f"the {name} window never appeared")
        maximized = x.search(wm_class="maximized", visible=True)[-1]
        over = x.search(wm_class="over", visible=True)[-1]
        desk.run("wmctrl", "-i", "-r", str(maximized), "-b", "add,maximized_vert,maximized_horz")
        h.poll(lambda: x.geometry(maximized).bottom == ticker.geometry().y, 50)

        def now():
            return ticker.geometry(), strut_bottom(x, ticker.bar), x.geometry(maximized).h

        def hidden_now():
            return along_bottom(x, docks, strip=True) and not along_bottom(x, docks, strip=False)
        first = None
        for turn in (1, 2):
            desk.run("xdotool", "windowmove", str(over), *over_at)
            desk.run("wmctrl", "-i", "-a", str(over))
            h.poll(hidden_now, 50)
            if not checks.check(f"turn {turn}: the active window over the dock hides it behind its strip "
                                f"({along_bottom(x, docks, strip=True)})", hidden_now()):
                return
            if first is None:
                strip = x.geometry(along_bottom(x, docks, strip=True))
                on_strip = h.Rect(0, strip.y - 19, screen_w, 19)

                def on_it():
                    return (now()[:2] == (on_strip, screen_h - on_strip.y)
                            and x.geometry(maximized).bottom == on_strip.y)
                h.poll(on_it, 50)
                first = now()
                checks.check(f"the dock hidden: the bar on its strip, reserving its row and the strip's, a maximized "
                             f"window ending above it ({first}, the strip at {strip.y})", on_it())
            else:
                held = h.holds(lambda: now() == first, 10)
                checks.check(f"turn {turn}: hidden again, nothing moved ({now()} vs {first})", held)
            desk.run("xdotool", "windowmove", str(over), "100", "100")
            h.poll(lambda: along_bottom(x, docks, strip=False), 50)
            checks.check(f"turn {turn}: the window gone from it, the dock shows", along_bottom(x, docks, strip=False))
            if turn == 1:
                desk.screenshot(f"{artifacts}/dock-events-xfce-dock-shown.png")
            held = h.holds(lambda: now() == first, 10)
            checks.check(f"turn {turn}: the dock shown, the bar, its reservation and the maximized window's height as "
                         f"they were ({now()} vs {first})", held)
    finally:
        for window in windows:
            window.kill()
            window.wait()
    hiding_turned_off_and_on(desk, ticker, checks, dock, shown_at)


def hiding_turned_off_and_on(desk, ticker, checks, dock, shown_at):
    """The dock's hiding turned off (it reserves its rows), then on again
    (it says it reserves none): the bar on the dock either way."""
    x = desk.x
    on_dock = h.Rect(0, shown_at.y - 19, x.screen_size()[0], 19)

    def hiding(behaviour):
        desk.run("xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-2/autohide-behavior", "-s", str(behaviour))
    hiding(0)
    h.poll(lambda: (x.strut(dock) or [0] * 4)[3] == shown_at.h and ticker.geometry() == on_dock, 50)
    checks.check(f"the dock's hiding off: it reserves its rows ({x.strut(dock)}), the bar on it ({ticker.geometry()})",
                 ticker.geometry() == on_dock)
    hiding(1)
    h.poll(lambda: not any((x.strut(dock) or [0] * 4)[:4]), 50)
    held = not any((x.strut(dock) or [0] * 4)[:4]) and h.holds(lambda: ticker.geometry() == on_dock, 10)
    checks.check(f"on again: the dock reserves nothing ({x.strut(dock)}), the bar stays on it ({ticker.geometry()})",
                 held)


def unpainted_share(x, wid):
    """The share of a window's lower right quarter that is black: what Qt
    never drew there."""
    g = x.geometry(wid)
    quarter = x.shot(h.Rect(g.x + g.w // 2, g.y + g.h // 2, g.w - g.w // 2, g.h - g.h // 2))
    return sum(1 for p in quarter.pixels() if bytes(p) == b"\0\0\0") / (quarter.width * quarter.height)


def menu_drawn_whole(ticker, checks, what):
    """The menu opens, and is drawn to its lower right corner."""
    bar = ticker.geometry()
    if not checks.check(f"{what}: the menu opens", ticker.click_for_menu(bar.x + 700, bar.y + bar.h // 2, 30)):
        return
    menu = ticker.menu()
    ticker.wait_painted(menu)
    share = unpainted_share(ticker.x, menu)
    checks.check(f"{what}: the menu is drawn whole ({ticker.geometry(menu)}, {share:.0%} of its lower right black)",
                 share < 0.2)
    ticker.close_menu()


def resolution_changed(desk, ticker, checks, start):
    """The desktop's resolution doubled while the bar runs, then back: the
    bar twice as high on the panel, then as it began; the menu, opened
    once before, twice as large and drawn whole."""
    x = desk.x
    menu_drawn_whole(ticker, checks, "at 96 dpi")
    desk.set_dpi(192)
    high = h.Rect(start.x, start.bottom - 38, start.w, 38)
    h.poll(lambda: ticker.geometry() == high, 50)
    checks.check(f"at 192 dpi the bar is 38 rows high, on the panel ({ticker.geometry()})", ticker.geometry() == high)
    menu_drawn_whole(ticker, checks, "at 192 dpi")
    desk.set_dpi(96)
    h.poll(lambda: ticker.geometry() == start, 50)
    checks.check(f"back at 96 dpi, where it began ({ticker.geometry()})", ticker.geometry() == start)


def display_ends(desk, ticker, checks):
    """The X server ends under the bar, as at a logout: exit code 0."""
    desk.xvfb.terminate()
    try:
        code = ticker.process.wait(30)
    except Exception:
        code = None
    checks.check(f"the display gone, the program ends with code 0 ({code})", code == 0)


def second_instance(desk, ticker, second, checks, ticker_path, workdir, artifacts, start):
    """A second instance stands on the first; they stay still; when the
    lower one exits, the upper comes down."""
    x = desk.x
    second.start(ticker_path, workdir, log_name="ticker2.log")
    lower, upper = start, start.above(19)

    def stacked():
        return ticker.geometry() == lower and second.geometry() == upper
    h.poll(stacked, 30)
    checks.check(f"two bars stand one on the other ({ticker.geometry()} and {second.geometry()})", stacked())
    checks.check("and stay still", h.holds(stacked, 20))
    area = x.work_area()
    if area is not None:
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


def steps(desk, ticker, second, checks, ticker_path, workdir, artifacts):
    x, setup = desk.x, desk.setup
    ticker.panels.scan(ticker.bar)
    if not ticker.wait_docked():
        checks.fail("the bar is not docked at start")
    start = ticker.geometry()
    print(f"desktop: {setup.name}, bar at {start}, work area {x.work_area()}", flush=True)
    if setup.name == "openbox":
        workspaces(desk, ticker, checks, artifacts)
    if setup.name == "openbox":
        resolution_changed(desk, ticker, checks, start)
    if setup.panel == "tint2":
        resizes(desk, ticker, checks, artifacts, start)
        panel_restarted(desk, ticker, checks, start)
        if setup.maximizes:
            hiding_panel(desk, ticker, checks, artifacts, start)
    if setup.ewmh and setup.rereads_struts and not setup.stacks_docks:
        reservation_withdrawn(desk, ticker, checks)
    if setup.own_toolbar:
        toolbar_hidden_and_shown(desk, ticker, checks, start)
    if not setup.stacks_docks:
        second_instance(desk, ticker, second, checks, ticker_path, workdir, artifacts, start)
        if setup.hiding_panel:
            dock_hides(desk, second, checks, artifacts)
        display_ends(desk, second, checks)


h.run(main)
