#!/usr/bin/python3
"""The ticker as a screen reader and a keyboard user meet it.

The real program on Xvfb with openbox, a session bus and the desktop's
accessibility bus of the test's own; the test listens on that bus as a screen
reader does (with libatspi's cache on) and drives the program with keys only.

    accessibility_desktop_test.py TICKER WORKDIR FEEDWALK ARTIFACT_DIR

Checks: the bar is named by the program, also while it is empty; its text
is the feed's line as feedwalk prints it; a refresh chosen from the menu
speaks the line once (the focus coming back to the bar reads its name, the
notice the line), the notice holds the line as its text too, and no notice
follows over 3 s of scrolling; the menu's items are named
by the rows of the current language file, in both languages, the current
language checked; the feed address box has a name; the menu, the about box,
the configuration window and exit work from the keyboard alone, and the
program ends with code 0.
"""

import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from gi.repository import GLib

TICKER, WORKDIR, FEEDWALK, ARTIFACTS = map(os.path.abspath, sys.argv[1:5])
QUIET_SECONDS = 3  # how long no further notice may follow the first

FEED = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
<channel>
<title>Local</title>
<item>
<title>Older headline</title>
<description>walked over</description>
<link>http://example.com/1</link>
</item>
<item>
<title>Local headline &amp; more for the screen reader</title>
<description>read whole, however far it has scrolled</description>
<link>http://example.com/2</link>
</item>
</channel>
</rss>
"""

failures = []


def check(what, ok, saw=None):
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok or saw is None else f" (saw {saw!r})"))
    if not ok:
        failures.append(what)
    return ok


def wait_until(condition, seconds=10.0):
    """Polls condition until it returns something true or the bound passes;
    returns its last value. Events from the bus arrive meanwhile."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        pump(0.05)


def pump(seconds):
    """Dispatches the bus's events for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


class Processes:
    """What the test starts, each in its own process group, ended by id."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                    process.wait(timeout=5)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    os.killpg(process.pid, signal.SIGKILL)


def start_xvfb(processes):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                    pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        return ":" + pipe.readline().strip()


def start_session_bus(processes):
    bus = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bus.stdout.readline().strip()


def x_output(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout.strip()


def serve_feed(folder):
    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=folder)  # noqa: E731
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Listener:
    """The bus's events as a screen reader gets them, and what it would
    speak for them: a notification's name; for an object that takes the
    focus its name, or where it has none (a nameless label) its text."""

    def __init__(self, pyatspi):
        self.notices = []  # texts of notifications shown
        self.notice_objects = []
        self.focused = []  # objects that took the focus, latest last
        self.spoken = []  # what a screen reader says, in order
        pyatspi.Registry.registerEventListener(self.on_showing, "object:state-changed:showing")
        pyatspi.Registry.registerEventListener(self.on_focused, "object:state-changed:focused")
        # A screen reader follows names; libatspi renews its cache from these.
        pyatspi.Registry.registerEventListener(lambda event: None, "object:property-change:accessible-name")
        self.pyatspi = pyatspi

    # An object may be gone by the time its event is read (a closed box's).
    def on_showing(self, event):
        try:
            if event.detail1 and event.source.getRole() == self.pyatspi.ROLE_NOTIFICATION:
                self.notices.append(event.source.name)
                self.notice_objects.append(event.source)
                self.spoken.append(event.source.name)
        except GLib.GError:
            pass

    def on_focused(self, event):
        if event.detail1:
            self.focused.append(event.source)
            try:
                said = event.source.name
                if not said and event.source.getRole() == self.pyatspi.ROLE_LABEL:
                    said = event.source.queryText().getText(0, -1)
                self.spoken.append(said)
            except (GLib.GError, NotImplementedError):
                pass

    def focused_with_role(self, role):
        for source in reversed(self.focused):
            try:
                if source.getRole() == role:
                    return source
            except GLib.GError:
                pass
        return None


def menu_items(pyatspi, popup):
    """Names and check states of a menu tree, each item before its submenu."""
    items = []
    for i in range(popup.childCount):
        item = popup.getChildAtIndex(i)
        if item.getRole() != pyatspi.ROLE_MENU_ITEM:
            continue
        items.append((item.name, item.getState().contains(pyatspi.STATE_CHECKED)))
        if item.childCount == 1:
            items.extend(menu_items(pyatspi, item.getChildAtIndex(0)))
    return items


def expected_items(language):
    rows = Path(WORKDIR, f"Language{language}.dat").read_text(encoding="latin-1").splitlines()
    # Rows in the order the tree is walked: refresh, options (fonts,
    # language (italiano, english), configure), about, exit.
    order = [0, 1, 4, 5, 7, 8, 6, 2, 3]
    return [(rows[row], row == 6 + language) for row in order]


def main():
    Path(ARTIFACTS).mkdir(parents=True, exist_ok=True)
    home = Path(tempfile.mkdtemp(prefix="tivra-a11y-"))
    processes = Processes()
    ticker = None
    try:
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        web = home / "web"
        web.mkdir()
        (web / "feed.xml").write_text(FEED)
        walked = json.loads(subprocess.run([FEEDWALK, str(web / "feed.xml")], capture_output=True,
                                           text=True, check=True).stdout)["news"][0]
        server = serve_feed(str(web))
        feed_address = f"http://127.0.0.1:{server.server_address[1]}/feed.xml"

        os.environ.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), XDG_CONFIG_HOME=str(home / "config"),
                          XDG_CACHE_HOME=str(home / "cache"))
        os.environ["DISPLAY"] = start_xvfb(processes)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
        os.environ.pop("NO_AT_BRIDGE", None)
        processes.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "window id" in x_output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        processes.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "AT_SPI_BUS" in x_output("xprop", "-root", "AT_SPI_BUS"))

        import pyatspi  # reads the buses set up above
        from gi.repository import Atspi
        listener = Listener(pyatspi)

        log = open(Path(ARTIFACTS, "accessibility-ticker.log"), "w")
        ticker = processes.start([TICKER], cwd=WORKDIR, stdout=log, stderr=subprocess.STDOUT,
                                 env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))

        def app():
            desktop = pyatspi.Registry.getDesktop(0)
            return next((a for a in desktop if a is not None and a.name == Path(TICKER).name), None)

        def bar():
            application = app()
            if not application:
                return None
            return next((w for w in application if w.getRole() == pyatspi.ROLE_LABEL), None)

        bar_object = wait_until(bar, 20)
        if not check("the bar is on the accessibility bus", bar_object is not None):
            return
        # As a screen reader runs: libatspi keeps what it was told of names
        # and states until the program tells it of a change.
        app().set_cache_mask(Atspi.Cache.DEFAULT)
        check("the bar is static text", bar_object.getRole() == pyatspi.ROLE_LABEL, bar_object.getRoleName())
        check("the empty bar is named by the program", bar_object.name == "Tivra News", bar_object.name)
        bar_windows = wait_until(lambda: x_output("xdotool", "search", "--all", "--pid", str(ticker.pid),
                                                  "--name", "^Tivra News$").split(), 20)
        if not check("the bar's window is on the display", bool(bar_windows)):
            return
        bar_window = bar_windows[0]

        def bar_has_keyboard():
            focus = x_output("xdotool", "getwindowfocus")
            return focus and (focus == bar_window or f"0x{int(focus):x} " in x_output("xwininfo", "-id", bar_window,
                                                                                        "-children"))

        def key(*names):
            subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)

        def open_menu_with_keyboard(what):
            before = len(listener.focused)
            key("Menu")
            item = wait_until(lambda: len(listener.focused) > before and
                              listener.focused_with_role(pyatspi.ROLE_MENU_ITEM))
            check(f"{what}: the Menu key opens the menu on its first item", bool(item) and
                  item.getIndexInParent() == 0)
            return item

        def window_named(name):
            return x_output("xdotool", "search", "--all", "--onlyvisible", "--pid", str(ticker.pid),
                            "--name", f"^{name}$")

        check("the bar has the keyboard at start", wait_until(bar_has_keyboard))

        # The menu and the about box, then the menu again.
        item = open_menu_with_keyboard("at start")
        if item:
            check("the menu's items are the Italian rows, italiano checked",
                  menu_items(pyatspi, item.parent) == expected_items(1), menu_items(pyatspi, item.parent))
        key("Down", "Down", "Return")
        check("about opens the about box", wait_until(lambda: window_named("Information")))
        key("Escape")
        check("Escape closes the about box", wait_until(lambda: not window_named("Information")))
        check("the keyboard comes back to the bar after the about box", wait_until(bar_has_keyboard))

        # configure: the address typed in, then Escape.
        open_menu_with_keyboard("after the about box")
        key("Down", "Right", "Down", "Down", "Return")
        check("configure opens the configuration window", wait_until(lambda: window_named("Form2")))
        edit = wait_until(lambda: listener.focused_with_role(pyatspi.ROLE_TEXT))
        check("the feed address box is named", edit is not None and edit.name == "Indirizzo del feed",
              edit and edit.name)
        key("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "20", feed_address], check=True)
        key("Escape")
        check("Escape closes the configuration window", wait_until(lambda: not window_named("Form2")))
        check("the keyboard comes back to the bar after the configuration window", wait_until(bar_has_keyboard))

        # refresh: the line read and told once.
        open_menu_with_keyboard("after the configuration window")
        spoken_before = len(listener.spoken)
        key("Return")
        wait_until(lambda: listener.notices, 30)
        check("a notice carries the feed's line", listener.notices == [walked], listener.notices)
        try:
            notice_text = listener.notice_objects[-1].queryText().getText(0, -1)
        except (IndexError, NotImplementedError, GLib.GError) as error:
            notice_text = repr(error)
        check("the notice holds the line as its text", notice_text == walked, notice_text)
        check("the bar's text is the feed's line", bar_object.queryText().getText(0, -1) == walked,
              bar_object.queryText().getText(0, -1))
        pump(QUIET_SECONDS)
        check(f"no further notice over {QUIET_SECONDS} s of scrolling", listener.notices == [walked], listener.notices)
        spoken = listener.spoken[spoken_before:]
        check("the refresh chosen from the menu speaks the line once", spoken.count(walked) == 1, spoken)
        check("the bar says its name as the focus comes back to it", "Tivra News" in spoken, spoken)
        check("the bar is still named by the program", bar_object.name == "Tivra News", bar_object.name)

        # english: the names follow, english checked.
        open_menu_with_keyboard("after the refresh")
        key("Down", "Right", "Down", "Right", "Down", "Return")
        item = open_menu_with_keyboard("in English")
        if item:
            wait_until(lambda: menu_items(pyatspi, item.parent) == expected_items(2), 5)
            check("the menu's items are the English rows, english checked",
                  menu_items(pyatspi, item.parent) == expected_items(2), menu_items(pyatspi, item.parent))

        # exit, the last item.
        key("Up", "Return")
        try:
            code = ticker.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        check("exit ends the program with code 0", code == 0, code)
    finally:
        processes.stop_all()
        shutil.rmtree(home, ignore_errors=True)
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
