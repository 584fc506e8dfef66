#!/usr/bin/env python3
"""The bar on headless sway, a compositor that ignores what X11 docks ask for
and offers the layer shell: the bar is a layer surface along the output's
bottom edge next to swaybar, reserving its row, over floating windows and on
every workspace; `tivranews --menu` opens its menu with the keyboard in it
while a window has the keyboard, keys choose from it and the window has the
keyboard again afterwards; a click on the bar, then the Menu key or
Shift+F10, opens the menu; its line scrolls at 100 px/s; its menu opens at the
pointer as a popup above everything and closes on a click on the bar, on
swaybar or on a window; a refresh from a feed on 127.0.0.1 shows the feed's
item; a second copy's bar takes the bottom edge, the first one's on it, both
reserved; exit on the lower bar ends its copy with code 0, and the other bar
comes down; the compositor's end ends that copy with code 0, saying why.

The desktop, its seat and its screenshots are the harness's
(deskharness.sway).

    sway_desktop_test.py TICKER WORKDIR WAYLAND_INPUT ARTIFACT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402
from deskharness.web import WebServer  # noqa: E402

BAR_HEIGHT = 19
# How many tries (a tenth of a second or more each) a condition is waited for.
PATIENCE = 200
BANNER = (128, 128, 128)  # the menu's grey strip down its left edge
ABOUT_TITLE = "Information"

FEED = b"""<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Local</title>
<item><title>WWWWWWWW Local headline for the sway check WWWWWWWW</title>
<description>MMMMMMMM scrolling from right to left MMMMMMMM</description>
<link>http://example.com/1</link></item>
</channel></rss>
"""


def main():
    ticker_path, workdir, wayland_input, artifacts = map(os.path.abspath, sys.argv[1:5])
    artifacts = os.path.join(artifacts, "sway")
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.sway_desktop(artifacts, wayland_input) as desk:
        runtime = tempfile.mkdtemp(prefix="ticker-runtime-")
        try:
            run(desk, checks, ticker_path, workdir, runtime)
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
    checks.finish()


class Bar:
    """Where the bar is on the output, and how it looks there."""

    def __init__(self, desk):
        self.desk = desk
        self.top = desk.height - BAR_HEIGHT

    def band(self, shot, top, rows):
        return shot.crop(h.Rect(0, top, shot.width, rows)).rgb

    def text_columns(self, shot):
        return shot.crop(h.Rect(0, self.top, shot.width, BAR_HEIGHT)).dark_columns()


def run(desk, checks, ticker_path, workdir, runtime):
    W, H = desk.width, desk.height
    bar = Bar(desk)
    before = h.first(desk.workspace_rect, PATIENCE)
    swaybar_rows = H - (before["y"] + before["height"])
    plain = desk.shot("before")

    second = None
    ticker = h.Ticker(desk, checks).start(ticker_path, workdir, env=dict(desk.env, XDG_RUNTIME_DIR=runtime))
    try:
        docked = check_docked(desk, checks, bar, before, swaybar_rows, plain)
        if not docked:
            return
        bar_look, bar_bottom_look = docked.row(bar.top)[0], docked.pixel(W - 5, H - 1)

        def on_bar(shot):
            # The bar's edges where a window over its rows would show.
            return all(shot.pixel(x, bar.top) == bar_look and shot.pixel(x, H - 1) == bar_bottom_look
                       for x in (5, 300, 650, W - 5)) and shot.pixel(W - 1, bar.top) == bar_bottom_look

        windows(desk, checks, bar, on_bar, swaybar_rows, plain)
        from_the_keyboard(desk, checks, ticker)
        over_a_fullscreen_window(desk, checks, ticker, on_bar)
        refresh(desk, checks, ticker, bar, runtime)
        menu_at_the_pointer(desk, checks, bar, swaybar_rows)
        alone = desk.workspace_rect()["height"]
        second = second_copy(desk, checks, ticker_path, workdir, runtime, bar, bar_look, alone)
        # The pointer's exit ends the copy whose bar is at the bottom.
        exit_by_the_pointer(desk, checks, second)
        the_compositors_end(desk, checks, ticker, bar, bar_look, alone)
    finally:
        ticker.stop()
        if second:
            second.stop()


def check_docked(desk, checks, bar, before, swaybar_rows, plain):
    """The workspace gives up the bar's rows, and the bar's rows lie along
    the output's bottom edge, swaybar unchanged right above them. The shot
    of the docked bar, or None."""
    H = desk.height
    rect = h.first(lambda: (r := desk.workspace_rect()) and r["height"] < before["height"] and r, PATIENCE)
    if not checks.check("the workspace gives up the bar's rows", bool(rect)):
        return None
    checks.check(f"the bar reserves {BAR_HEIGHT} rows ({before['height'] - rect['height']})",
                 before["height"] - rect["height"] == BAR_HEIGHT)
    # Its raised frame: a light top edge over all columns but the last, the
    # last column and the bottom edge dark.
    docked = h.first(lambda: (s := desk.shot()) and len(set(s.row(bar.top)[:-1])) == 1
                     and s.row(bar.top) != s.row(bar.top - 1) and s, PATIENCE)
    desk.shot("docked")
    if not checks.check("the bar's top edge spans the output", bool(docked)):
        return None
    checks.check("the bar's bottom edge spans the output", len(set(docked.row(H - 1))) == 1)
    checks.check("swaybar stands whole right above the bar",
                 bar.band(docked, bar.top - swaybar_rows, swaybar_rows) == bar.band(plain, H - swaybar_rows,
                                                                                    swaybar_rows))
    return docked


def windows(desk, checks, bar, on_bar, swaybar_rows, plain):
    """A tiled window ends above both bars; a floating one over the bar,
    activated, stays under it; the bar shows on workspace 2. The floating
    window has the keyboard at the end."""
    H = desk.height
    desk.spawn(["xlogo"], "xlogo.log")
    checks.check("a window opened", h.poll(lambda: desk.window("XLogo"), PATIENCE))
    desk.swaymsg('[class="XLogo"] floating disable')
    tiled = h.first(lambda: (w := desk.window("XLogo")) and w.get("type") != "floating_con" and w, PATIENCE)
    if tiled:
        bottom = tiled["rect"]["y"] + tiled["rect"]["height"]
        checks.check(f"a tiled window ends above swaybar and the bar (at {bottom})",
                     bottom <= H - BAR_HEIGHT - swaybar_rows)
    desk.swaymsg('[class="XLogo"] floating enable, resize set 600 300, move position 100 500, focus')
    h.poll(lambda: (w := desk.window("XLogo")) and w["rect"]["y"] == 500 and w["focused"], PATIENCE)
    covered = h.first(lambda: (s := desk.shot()) and s.pixel(300, 600) != plain.pixel(300, 600) and s, PATIENCE)
    desk.shot("floating-window")
    checks.check("the bar shows over an activated floating window", bool(covered) and on_bar(covered))

    desk.swaymsg("workspace 2")
    checks.check("the bar shows on workspace 2", h.poll(lambda: on_bar(desk.shot()), PATIENCE))
    desk.shot("workspace-2")
    desk.swaymsg("workspace 1")
    h.poll(lambda: desk.focused("XLogo"), PATIENCE)


def menu_at_left_end(desk):
    """The menu's banner stands at the bar's left end, over the bar's row."""
    return menu_at_left_end_of(desk.shot())


def menu_at_left_end_of(shot):
    return shot.pixel(3, shot.height - BAR_HEIGHT - 5) == BANNER


def from_the_keyboard(desk, checks, ticker):
    """While a window has the keyboard, --menu opens the menu there, with the
    keyboard in it: Down, Down, Return opens the about box, Return closes
    it, and the window has the keyboard again. A click on the bar gives it
    the keyboard, and the Menu key and Shift+F10 open the menu."""
    seat = desk.seat
    checks.check("a window has the keyboard", desk.focused("XLogo"))
    answer = ticker.run_again("--menu")
    checks.check(f"--menu ends with code 0 ({answer.returncode} {answer.stderr.strip()})", answer.returncode == 0)
    checks.check("--menu opens the menu at the bar's left end", h.poll(lambda: menu_at_left_end(desk), PATIENCE))
    desk.shot("menu-from-anywhere")
    seat.key("Down", "Down", "Return")  # from the first item: options, about
    checks.check("Down, Down, Return opens the about box, which has the keyboard",
                 h.poll(lambda: desk.focused("tivranews", ABOUT_TITLE), PATIENCE))
    seat.key("Return")
    checks.check("Return closes the about box", h.poll(lambda: not desk.window("tivranews", ABOUT_TITLE), PATIENCE))
    checks.check("the window has the keyboard again", h.poll(lambda: desk.focused("XLogo"), PATIENCE))

    for keys in ("Menu", "shift+F10"):
        seat.click(300, desk.height - 8)
        checks.check(f"a click on the bar takes the keyboard from the window ({keys} next)",
                     h.poll(lambda: not desk.focused("XLogo"), PATIENCE))
        seat.key(keys)
        checks.check(f"a click on the bar, then {keys}, opens the menu",
                     h.poll(lambda: menu_at_left_end(desk), PATIENCE))
        seat.key("Escape")
        checks.check(f"Escape closes the menu opened by {keys}", h.poll(lambda: not menu_at_left_end(desk), PATIENCE))
    seat.click(400, 600)  # the window, which takes the keyboard back
    checks.check("a click on the window gives it the keyboard back", h.poll(lambda: desk.focused("XLogo"), PATIENCE))


def first_item(shot):
    """The first item of a menu at the bar's left end, and its caption."""
    top = menu_top(shot, 0, shot.height - BAR_HEIGHT - 1)
    return shot.crop(h.Rect(20, top, 120, 18)).rgb


def over_a_fullscreen_window(desk, checks, ticker, on_bar):
    """A fullscreen window hides the bar (top layer). --menu shows the menu
    over it; keys choose English from it; the menu closes, the fullscreen
    window has the keyboard again and the bar is hidden again. The next
    --menu shows the English captions; Italian is chosen back. The about box
    chosen from the menu stays under the fullscreen window (sway's rule for
    a window opened under one), and the keyboard with the window; once the
    window leaves fullscreen the box shows."""
    seat = desk.seat
    desk.swaymsg('[class="XLogo"] fullscreen enable, focus')
    covered = h.first(lambda: desk.focused("XLogo") and (s := desk.shot()) and not on_bar(s) and s, PATIENCE)
    if not checks.check("a fullscreen window has the keyboard and hides the bar", bool(covered)):
        return
    for language, keys in (("English", ("Down", "Right", "Down", "Right", "Down", "Return")),
                           ("Italian", ("Down", "Right", "Down", "Right", "Return"))):
        answer = ticker.run_again("--menu")
        shown = h.first(lambda: (s := desk.shot()) and menu_at_left_end_of(s) and s, PATIENCE)
        checks.check(f"over a fullscreen window --menu shows the menu, code {answer.returncode}",
                     answer.returncode == 0 and bool(shown))
        if not shown:
            seat.key("Escape")  # a menu unseen may hold the keyboard
            return
        if language == "English":
            desk.shot("menu-over-fullscreen")
            italian = first_item(shown)
        else:
            checks.check("the keys chose English: the next menu shows its captions", first_item(shown) != italian)
        seat.key(*keys)
        checks.check(f"{language} chosen, the menu closes and the fullscreen window has the keyboard again",
                     h.poll(lambda: not menu_at_left_end(desk) and desk.focused("XLogo"), PATIENCE))
        checks.check("the bar is under the fullscreen window again", h.poll(lambda: not on_bar(desk.shot()), PATIENCE))

    covered = desk.shot()
    ticker.run_again("--menu")
    h.poll(lambda: menu_at_left_end(desk), PATIENCE)
    seat.key("Down", "Down", "Return")  # options, about
    box = h.first(lambda: desk.window("tivranews", ABOUT_TITLE), PATIENCE)
    if not checks.check("about opens the about box", bool(box)):
        return
    where = h.Rect(box["rect"]["x"], box["rect"]["y"], box["rect"]["width"], box["rect"]["height"])
    checks.check("the about box stays under the fullscreen window",
                 h.holds(lambda: desk.shot().crop(where).rgb == covered.crop(where).rgb, 10))
    checks.check("the fullscreen window keeps the keyboard", desk.focused("XLogo"))
    desk.shot("about-under-fullscreen")
    desk.swaymsg('[class="XLogo"] fullscreen disable')
    checks.check("out of fullscreen, the about box shows",
                 h.poll(lambda: desk.shot().crop(where).rgb != covered.crop(where).rgb, PATIENCE))
    desk.swaymsg(f'[title="{ABOUT_TITLE}"] focus')
    h.poll(lambda: desk.focused("tivranews", ABOUT_TITLE), PATIENCE)
    seat.key("Return")
    checks.check("Return closes the about box", h.poll(lambda: not desk.window("tivranews", ABOUT_TITLE), PATIENCE))
    desk.swaymsg('[class="XLogo"] floating enable, resize set 600 300, move position 100 500, focus')
    h.poll(lambda: desk.focused("XLogo"), PATIENCE)


def open_menu(desk, checks, x):
    """A right-click on the bar at x; the menu's shot once it is drawn whole."""
    H = desk.height
    desk.seat.click(x, H - 10, "right")
    opened = h.poll(lambda: desk.shot().pixel(x + 3, H - 11) == BANNER, PATIENCE)
    if not checks.check("a right-click on the bar opens the menu", opened):
        return None
    # Drawn whole: two shots alike.
    return h.first(lambda: (a := desk.shot()) and a.rgb == desk.shot().rgb and a, PATIENCE)


def refresh(desk, checks, ticker, bar, runtime):
    """A refresh from a feed on 127.0.0.1: the feed's item scrolls in."""
    with open(os.path.join(runtime, "feed.xml"), "wb") as f:
        f.write(FEED)
    server = WebServer(runtime, os.path.join(desk.artifacts, "web.log"))
    try:
        set_feed_address(desk, checks, server.url("feed.xml"))
        open_menu(desk, checks, 700)
        desk.seat.key("Down", "Return")  # refresh is the first item
        checks.check("the ticker fetched the feed", h.poll(lambda: server.served("/feed.xml"), PATIENCE))
        text = h.poll(lambda: sum(1 for c in bar.text_columns(desk.shot()) if c) > 250, PATIENCE)
        desk.shot("refreshed")
        if checks.check("the feed's item scrolls in the bar", text):
            check_speed(desk, checks, bar)
    finally:
        server.stop()


def set_feed_address(desk, checks, address):
    """Menu: options, configure; the address typed into the configuration
    window (on XWayland)."""
    if not open_menu(desk, checks, 700):
        return
    desk.seat.key("Down", "Down", "Right", "Down", "Down", "Return")
    if not checks.check("configure shows the configuration window",
                        h.poll(lambda: desk.window("tivranews", "Form2"), PATIENCE)):
        return
    desk.swaymsg('[title="Form2"] focus')
    h.poll(lambda: desk.focused("tivranews", "Form2"), PATIENCE)
    desk.run("xdotool", "key", "ctrl+a")
    desk.run("xdotool", "type", "--delay", "20", address)
    desk.swaymsg('[title="Form2"] kill')
    checks.check("the configuration window closes", h.poll(lambda: not desk.window("tivranews", "Form2"), PATIENCE))


def menu_at_the_pointer(desk, checks, bar, swaybar_rows):
    """The menu at the pointer, wholly visible, over swaybar and the bar,
    closed by a click on the bar, on swaybar and on a window."""
    H = desk.height
    for x, y, where in [(300, H - 8, "the bar"), (300, bar.top - swaybar_rows // 2, "swaybar"),
                        (400, 600, "a window")]:
        menu = open_menu(desk, checks, 700)
        if menu and where == "the bar":
            desk.shot("menu")
            top = menu_top(menu, 700, H - 10)
            checks.check(f"the menu's bottom left corner is at the pointer, its top at {top} on the output",
                         menu.pixel(703, H - 11) == BANNER and top > 0 and menu.pixel(699, H - 11) != BANNER)
            checks.check("the menu lies over swaybar and the bar", menu.pixel(703, bar.top + 5) == BANNER
                         and menu.pixel(703, bar.top - swaybar_rows + 2) == BANNER)
            checks.check("the menu shows all its items", count_icon_rows(menu, 722, top, H - 10) == 4)
        desk.seat.click(x, y)
        checks.check(f"a click on {where} closes the menu",
                     h.poll(lambda: desk.shot().pixel(703, H - 11) != BANNER, PATIENCE))


def exit_by_the_pointer(desk, checks, ticker):
    """Exit, the last item (19 rows, its bottom at the pointer), by the
    pointer, after Down held down has run through the items."""
    H = desk.height
    menu = open_menu(desk, checks, 700)
    if menu:
        # Down held: one press highlights the first item, its repeats move on.
        top = menu_top(menu, 700, H - 10)

        def first_item(shot):
            return shot.pixel(830, top + 9)
        desk.seat.send("hold Down")
        checks.check("Down highlights the first item",
                     h.poll(lambda: first_item(desk.shot()) != first_item(menu), PATIENCE))
        checks.check("Down held repeats", h.poll(lambda: first_item(desk.shot()) == first_item(menu), PATIENCE))
        desk.seat.send("letgo Down")
        desk.seat.send("move 800 700")
        checks.check("the item under the pointer is highlighted",
                     h.poll(lambda: desk.shot().pixel(830, 700) != menu.pixel(830, 700), PATIENCE))
        desk.seat.send("click left")
    ticker.check_exit_code_0()


def top_edge_at(shot, y, bar_look):
    """A bar's light top edge along row y (away from where the pointer was)."""
    return all(shot.pixel(x, y) == bar_look for x in (5, 300, 650, shot.width - 5))


def second_copy(desk, checks, ticker_path, workdir, runtime, bar, bar_look, alone):
    """A second copy's bar reserves its rows too, and sway gives it the
    output's bottom edge: the first bar stands on it."""
    second = h.Ticker(desk, checks).start(ticker_path, workdir, env=dict(desk.env, XDG_RUNTIME_DIR=runtime),
                                          log_name="ticker-2.log")
    checks.check("a second copy's bar reserves its rows too",
                 h.poll(lambda: desk.workspace_rect()["height"] == alone - BAR_HEIGHT, PATIENCE))
    checks.check("the two bars stand one on the other",
                 h.poll(lambda: top_edge_at(desk.shot(), bar.top - BAR_HEIGHT, bar_look), PATIENCE))
    desk.shot("two-bars")
    return second


def the_compositors_end(desk, checks, first, bar, bar_look, alone):
    """The second copy ended, the first one's bar comes down; the
    compositor's end ends it with code 0, the cause told."""
    checks.check("the second copy ended, its rows are given back",
                 h.poll(lambda: desk.workspace_rect()["height"] == alone, PATIENCE))
    checks.check("the first bar comes down to the output's bottom edge",
                 h.poll(lambda: top_edge_at(desk.shot(), bar.top, bar_look), PATIENCE))
    desk.swaymsg("exit")
    h.poll(lambda: not first.alive(), PATIENCE)
    checks.check(f"the compositor's end ends the program with code 0 ({first.process.returncode})",
                 first.process.returncode == 0)
    with open(first.log) as f:
        said = [line.strip() for line in f if line.startswith("Wayland connection lost")]
    checks.check(f"the program says why it ended ({said})", said and not said[0].endswith("Success"))


def menu_top(shot, x, bottom):
    y = bottom
    while y > 0 and shot.pixel(x + 3, y - 1) == BANNER:
        y -= 1
    return y


def count_icon_rows(shot, x, top, bottom):
    """Items with an icon: runs of at least 8 rows with something drawn in
    the icon column (a separator is 2 rows)."""
    background = shot.pixel(x, top + 1)
    runs, length = 0, 0
    for y in range(top, bottom + 2):
        if y <= bottom and any(shot.pixel(x + dx, y) != background for dx in range(0, 14)):
            length += 1
            continue
        runs += length >= 8
        length = 0
    return runs


def check_speed(desk, checks, bar):
    """Two shots at least 150 px of scrolling apart: the distance over the
    time between them."""
    t0 = time.monotonic()
    first = bar.text_columns(desk.shot())
    t0 = (t0 + time.monotonic()) / 2
    result = {}

    def moved_enough():
        t = time.monotonic()
        columns = bar.text_columns(desk.shot())
        t = (t + time.monotonic()) / 2
        shift = best_shift(first, columns)
        if shift is not None and shift >= 150:
            result.update(shift=shift, seconds=t - t0)
            return True
        return t - t0 > 6
    h.poll(moved_enough, 100)
    if not checks.check("the line moves left", "shift" in result):
        return
    speed = result["shift"] / result["seconds"]
    checks.check(f"the line scrolls at 100 px/s ({result['shift']} px in {result['seconds']:.2f} s: {speed:.0f} px/s)",
                 80 <= speed <= 120)


def best_shift(before, after):
    """How far left the text moved: the shift that best lays after's columns
    on before's."""
    best, best_error = None, None
    for shift in range(0, 600):
        pairs = [(before[x + shift], after[x]) for x in range(0, len(before) - shift)]
        inked = sum(1 for a, b in pairs if a or b)
        if inked < 50:
            continue
        error = sum(1 for a, b in pairs if a != b) / inked
        if best_error is None or error < best_error:
            best, best_error = shift, error
    return best if best_error is not None and best_error < 0.2 else None


h.run(main)
