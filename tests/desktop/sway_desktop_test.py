#!/usr/bin/env python3
"""The bar on headless sway, a compositor that ignores what X11 docks ask for
and offers the layer shell: the bar is a layer surface along the output's
bottom edge next to swaybar, reserving its row, over floating windows and on
every workspace; its line scrolls at 100 px/s; its menu opens at the pointer
as a popup above everything and closes on a click on the bar, on swaybar or on
a window; a refresh from a feed on 127.0.0.1 shows the feed's item; exit ends
the program with code 0.

The pointer and the keyboard are the compositor's virtual ones (the
wayland_input client); screenshots come from grim. sway refuses to run as
root: a root run starts it, and what must talk to its XWayland as it, as the
unprivileged user nobody.

    sway_desktop_test.py TICKER WORKDIR WAYLAND_INPUT ARTIFACT_DIR
"""
import functools
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

WIDTH, HEIGHT = 1280, 720
BAR_HEIGHT = 19
# How long any one condition is waited for before the check fails.
PATIENCE = 20.0

FEED = b"""<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Local</title>
<item><title>WWWWWWWW Local headline for the sway check WWWWWWWW</title>
<description>MMMMMMMM scrolling from right to left MMMMMMMM</description>
<link>http://example.com/1</link></item>
</channel></rss>
"""

failures = []


def check(what, ok):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def poll(condition, patience=PATIENCE):
    """Waits until condition() holds (its value), or gives up (None)."""
    end = time.monotonic() + patience
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(0.05)


class Shot:
    """A screenshot of the whole output, as rows of (r, g, b)."""

    def __init__(self, data):
        # grim's PPM: "P6\n<w> <h>\n255\n" then the pixels.
        header, rest = data.split(b"\n", 3)[:3], data.split(b"\n", 3)[3]
        self.width, self.height = map(int, header[1].split())
        self.pixels = rest

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def row(self, y):
        return [self.at(x, y) for x in range(self.width)]

    def band(self, top, rows):
        return self.pixels[3 * top * self.width:3 * (top + rows) * self.width]

    def dark_columns(self, top, rows):
        """Per column, how many pixels of the rows are dark (text)."""
        counts = [0] * self.width
        for y in range(top, top + rows):
            for x in range(self.width):
                if sum(self.at(x, y)) < 3 * 64:
                    counts[x] += 1
        return counts


class Desktop:
    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.home = tempfile.mkdtemp(prefix="sway-desk-")
        os.chmod(self.home, 0o755)
        self.as_user = []
        if os.geteuid() == 0:
            # sway's own user, and everything that must be that user.
            self.as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        self.runtime = os.path.join(self.home, "runtime")
        os.mkdir(self.runtime, 0o700)
        if self.as_user:
            shutil.chown(self.runtime, "nobody", "nogroup")
        self.processes = []

    def start(self):
        config = os.path.join(self.home, "config")
        display_file = os.path.join(self.home, "display")
        with open(config, "w") as f:
            f.write(f"""output HEADLESS-1 resolution {WIDTH}x{HEIGHT}
default_border none
bar {{
    position bottom
    status_command while :; do echo swaybar; sleep 3600; done
}}
xwayland enable
for_window [class="XLogo"] floating enable
exec sh -c 'echo $DISPLAY > {display_file}.part && mv {display_file}.part {display_file}'
""")
        os.chmod(config, 0o644)
        if self.as_user:  # sway's user writes the display file there
            shutil.chown(self.home, "nobody", "nogroup")
        # A headless output draws the pointer into its frames, and so into
        # every screenshot: wlroots' own pointer, found in no cursor theme,
        # keeps them the same whatever themes the machine has (some draw a
        # shadow around the pointer's tip, over the menu's corner).
        no_cursor_themes = os.path.join(self.home, "no-cursor-themes")
        os.mkdir(no_cursor_themes)
        env = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "XCURSOR_PATH": no_cursor_themes}
        self.sway_log = open(os.path.join(self.artifacts, "sway.log"), "w")
        self.sway = self.spawn(self.as_user + ["sway", "-c", config], env=env, stdout=self.sway_log,
                               stderr=subprocess.STDOUT)
        socket = poll(lambda: next((os.path.join(self.runtime, n) for n in os.listdir(self.runtime)
                                    if n.startswith("wayland-") and not n.endswith(".lock")), None))
        ipc = poll(lambda: next((os.path.join(self.runtime, n) for n in os.listdir(self.runtime)
                                 if n.startswith("sway-ipc")), None))
        if not socket or not ipc or not poll(lambda: os.path.exists(display_file)):
            raise RuntimeError("sway did not start: see sway.log")
        with open(display_file) as f:
            self.x_display = f.read().strip()
        self.env = dict(os.environ, WAYLAND_DISPLAY=socket, SWAYSOCK=ipc, DISPLAY=self.x_display)
        self.env.pop("QT_QPA_PLATFORM", None)
        if self.as_user:
            # XWayland lets in only its own user; root is let in too.
            subprocess.run(self.as_user + ["xhost", "+si:localuser:root"], env={"PATH": os.environ["PATH"],
                           "DISPLAY": self.x_display}, check=True, stdout=subprocess.DEVNULL)

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True)
        return out.stdout

    def query(self, kind):
        return json.loads(self.swaymsg("-r", "-t", kind))

    def shot(self, name=None):
        data = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, capture_output=True, check=True).stdout
        if name:
            subprocess.run(["grim", os.path.join(self.artifacts, name + ".png")], env=self.env)
        return Shot(data)

    def workspace_rect(self):
        focused = [w for w in self.query("get_workspaces") if w["focused"]]
        return focused[0]["rect"] if focused else None


class Seat:
    """The compositor's virtual pointer and keyboard, through wayland_input."""

    def __init__(self, desktop, program):
        self.process = desktop.spawn([program, str(WIDTH), str(HEIGHT)], env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def send(self, *commands):
        for command in commands:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
            answer = self.process.stdout.readline().strip()
            if answer != "ok":
                raise RuntimeError(f"wayland_input: {command}: {answer}")

    def click(self, x, y, button="left"):
        self.send(f"move {x} {y}", f"click {button}")


def serve_feed(folder):
    with open(os.path.join(folder, "feed.xml"), "wb") as f:
        f.write(FEED)
    handler = functools.partial(QuietHandler, directory=folder)
    server = socketserver.TCPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    requests = []

    def log_message(self, format, *args):
        QuietHandler.requests.append(self.path)


def main():
    ticker, workdir, wayland_input, artifacts = map(os.path.abspath, sys.argv[1:5])
    artifacts = os.path.join(artifacts, "sway")
    os.makedirs(artifacts, exist_ok=True)
    desktop = Desktop(artifacts)
    try:
        desktop.start()
        run(desktop, ticker, workdir, wayland_input)
    finally:
        desktop.stop()
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


def run(desktop, ticker, workdir, wayland_input):
    # The seat's devices first: XWayland and the bar find them there.
    seat = Seat(desktop, wayland_input)
    before = poll(desktop.workspace_rect)
    swaybar_rows = HEIGHT - (before["y"] + before["height"])
    plain = desktop.shot("before")

    ticker_runtime = tempfile.mkdtemp(prefix="ticker-runtime-")
    env = dict(desktop.env, XDG_RUNTIME_DIR=ticker_runtime)
    log = open(os.path.join(desktop.artifacts, "ticker.log"), "w")
    program = desktop.spawn([ticker], cwd=workdir, env=env, stdout=log, stderr=subprocess.STDOUT)

    # Docked: the workspace gives up the bar's rows, and the bar's rows lie
    # along the output's bottom edge, swaybar unchanged right above them.
    rect = poll(lambda: (r := desktop.workspace_rect()) and r["height"] < before["height"] and r)
    check("the workspace gives up the bar's rows", bool(rect))
    if not rect:
        return
    check(f"the bar reserves {BAR_HEIGHT} rows ({before['height'] - rect['height']})",
          before["height"] - rect["height"] == BAR_HEIGHT)
    bar_top = HEIGHT - BAR_HEIGHT
    # Its raised frame: a light top edge over all columns but the last, the
    # last column and the bottom edge dark.
    docked = poll(lambda: (s := desktop.shot()) and len(set(s.row(bar_top)[:-1])) == 1
                  and s.row(bar_top) != s.row(bar_top - 1) and s)
    desktop.shot("docked")
    check("the bar's top edge spans the output", bool(docked))
    if not docked:
        return
    check("the bar's bottom edge spans the output", len(set(docked.row(HEIGHT - 1))) == 1)
    check("swaybar stands whole right above the bar",
          docked.band(bar_top - swaybar_rows, swaybar_rows) == plain.band(HEIGHT - swaybar_rows, swaybar_rows))
    bar_look = docked.row(bar_top)[0]
    bar_bottom_look = docked.at(WIDTH - 5, HEIGHT - 1)

    def on_bar(shot):
        # The bar's edges where a window over its rows would show.
        return all(shot.at(x, bar_top) == bar_look and shot.at(x, HEIGHT - 1) == bar_bottom_look
                   for x in (5, 300, 650, WIDTH - 5)) and shot.at(WIDTH - 1, bar_top) == bar_bottom_look

    # A tiled window ends above both bars; a floating one over the bar,
    # activated, stays under it.
    desktop.spawn(["xlogo"], env=desktop.env)
    logo = poll(lambda: find_window(desktop.query("get_tree"), "XLogo"))
    check("a window opened", bool(logo))
    desktop.swaymsg('[class="XLogo"] floating disable')
    tiled = poll(lambda: (w := find_window(desktop.query("get_tree"), "XLogo")) and not is_floating(desktop, w) and w)
    if tiled:
        bottom = tiled["rect"]["y"] + tiled["rect"]["height"]
        check(f"a tiled window ends above swaybar and the bar (at {bottom})", bottom <= HEIGHT - BAR_HEIGHT - swaybar_rows)
    desktop.swaymsg('[class="XLogo"] floating enable, resize set 600 300, move position 100 500, focus')
    poll(lambda: (w := find_window(desktop.query("get_tree"), "XLogo")) and w["rect"]["y"] == 500 and w["focused"])
    covered = poll(lambda: (s := desktop.shot()) and s.at(300, 600) != plain.at(300, 600) and s)
    desktop.shot("floating-window")
    check("the bar shows over an activated floating window", bool(covered) and on_bar(covered))

    desktop.swaymsg("workspace 2")
    on_two = poll(lambda: (s := desktop.shot()) and on_bar(s) and s)
    desktop.shot("workspace-2")
    check("the bar shows on workspace 2", bool(on_two))
    desktop.swaymsg("workspace 1")

    # A refresh from a feed on 127.0.0.1.
    server = serve_feed(ticker_runtime)
    address = f"http://127.0.0.1:{server.server_address[1]}/feed.xml"
    set_feed_address(desktop, seat, program, address)
    open_menu(desktop, seat, 700)
    seat.send("key Down", "key Return")  # refresh is the first item
    check("the ticker fetched the feed", bool(poll(lambda: "/feed.xml" in QuietHandler.requests)))
    text = poll(lambda: (s := desktop.shot()) and sum(1 for c in s.dark_columns(bar_top, BAR_HEIGHT) if c) > 250 and s)
    desktop.shot("refreshed")
    check("the feed's item scrolls in the bar", bool(text))
    if text:
        check_speed(desktop, bar_top)

    # The menu at the pointer, wholly visible, over swaybar and the bar.
    for x, y, where in [(300, HEIGHT - 8, "the bar"), (300, bar_top - swaybar_rows // 2, "swaybar"),
                        (400, 600, "a window")]:
        menu = open_menu(desktop, seat, 700)
        if menu and where == "the bar":
            desktop.shot("menu")
            top = menu_top(menu, 700, HEIGHT - 10)
            check(f"the menu's bottom left corner is at the pointer, its top at {top} on the output",
                  menu.at(703, HEIGHT - 11) == BANNER and top > 0 and menu.at(699, HEIGHT - 11) != BANNER)
            check("the menu lies over swaybar and the bar", menu.at(703, bar_top + 5) == BANNER
                  and menu.at(703, bar_top - swaybar_rows + 2) == BANNER)
            check("the menu shows all its items", count_icon_rows(menu, 722, top, HEIGHT - 10) == 4)
        seat.click(x, y)
        check(f"a click on {where} closes the menu", bool(poll(lambda: desktop.shot().at(703, HEIGHT - 11) != BANNER)))

    # Exit, the last item (19 rows, its bottom at the pointer), by the pointer.
    menu = open_menu(desktop, seat, 700)
    if menu:
        # Down held: one press highlights the first item, its repeats move on.
        top = menu_top(menu, 700, HEIGHT - 10)
        first = lambda s: s.at(830, top + 9)
        seat.send("hold Down")
        check("Down highlights the first item", bool(poll(lambda: first(desktop.shot()) != first(menu))))
        check("Down held repeats", bool(poll(lambda: first(desktop.shot()) == first(menu))))
        seat.send("letgo Down")
        seat.send("move 800 700")
        check("the item under the pointer is highlighted",
              bool(poll(lambda: desktop.shot().at(830, 700) != menu.at(830, 700))))
        seat.send("click left")
    try:
        code = program.wait(PATIENCE)
    except subprocess.TimeoutExpired:
        code = None
    check(f"exit ends the program with code 0 ({code})", code == 0)
    shutil.rmtree(ticker_runtime, ignore_errors=True)


BANNER = (128, 128, 128)  # the menu's grey strip down its left edge


def open_menu(desktop, seat, x):
    seat.click(x, HEIGHT - 10, "right")
    menu = poll(lambda: (s := desktop.shot()) and s.at(x + 3, HEIGHT - 11) == BANNER and s)
    if not check("a right-click on the bar opens the menu", bool(menu)):
        return None
    # Drawn whole: two shots alike.
    return poll(lambda: (a := desktop.shot()) and a.pixels == desktop.shot().pixels and a)


def menu_top(shot, x, bottom):
    y = bottom
    while y > 0 and shot.at(x + 3, y - 1) == BANNER:
        y -= 1
    return y


def count_icon_rows(shot, x, top, bottom):
    """Items with an icon: runs of at least 8 rows with something drawn in
    the icon column (a separator is 2 rows)."""
    background = shot.at(x, top + 1)
    runs, length = 0, 0
    for y in range(top, bottom + 2):
        if y <= bottom and any(shot.at(x + dx, y) != background for dx in range(0, 14)):
            length += 1
            continue
        runs += length >= 8
        length = 0
    return runs


def set_feed_address(desktop, seat, program, address):
    """Menu: options, configure; the address typed into the configuration window (on XWayland)."""
    if not open_menu(desktop, seat, 700):
        return
    seat.send("key Down", "key Down", "key Right", "key Down", "key Down", "key Return")
    form = poll(lambda: find_window(desktop.query("get_tree"), "tivranews", title="Form2"))
    if not check("configure shows the configuration window", bool(form)):
        return
    desktop.swaymsg('[title="Form2"] focus')
    poll(lambda: (w := find_window(desktop.query("get_tree"), "tivranews", title="Form2")) and w["focused"])
    x11 = dict(desktop.env)
    subprocess.run(["xdotool", "key", "ctrl+a"], env=x11)
    subprocess.run(["xdotool", "type", "--delay", "20", address], env=x11)
    desktop.swaymsg('[title="Form2"] kill')
    check("the configuration window closes",
          bool(poll(lambda: not find_window(desktop.query("get_tree"), "tivranews", title="Form2"))))


def check_speed(desktop, bar_top):
    """Two shots at least 150 px of scrolling apart: the distance over the time between them."""
    t0 = time.monotonic()
    first = desktop.shot().dark_columns(bar_top, BAR_HEIGHT)
    t0 = (t0 + time.monotonic()) / 2
    result = {}

    def moved_enough():
        t = time.monotonic()
        columns = desktop.shot().dark_columns(bar_top, BAR_HEIGHT)
        t = (t + time.monotonic()) / 2
        shift = best_shift(first, columns)
        if shift is not None and shift >= 150:
            result.update(shift=shift, seconds=t - t0)
            return True
        return t - t0 > 6

    poll(moved_enough, 10)
    if not check("the line moves left", "shift" in result):
        return
    speed = result["shift"] / result["seconds"]
    check(f"the line scrolls at 100 px/s ({result['shift']} px in {result['seconds']:.2f} s: {speed:.0f} px/s)",
          80 <= speed <= 120)


def best_shift(before, after):
    """How far left the text moved: the shift that best lays after's columns on before's."""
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


def find_window(node, window_class, title=None):
    props = node.get("window_properties") or {}
    if props.get("class") == window_class and (title is None or node.get("name") == title):
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = find_window(child, window_class, title)
        if found:
            return found
    return None


def is_floating(desktop, window):
    return window.get("type") == "floating_con"


if __name__ == "__main__":
    sys.exit(main())
