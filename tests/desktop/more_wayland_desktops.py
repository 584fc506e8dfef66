#!/usr/bin/env python3
"""The bar on the Wayland compositors that CI does not install, each headless
with XWayland: KWin (kwin_wayland --virtual), which offers the layer shell,
and mutter (--headless), which does not. It installs them first (as root,
or through sudo), runs the program on each, and prints one line per
compositor for the README's table:
- where the bar is a layer surface, the size the compositor gives it is
  read from the program's own protocol log (WAYLAND_DEBUG), as KWin offers
  no screenshot tool to a headless session;
- where it is an X11 dock on XWayland (KWin, mutter), its place and the
  screen's size are read from XWayland.
KWin keeps XWayland's docks itself, and gets the X11 dock too. On mutter,
the keyboard, through mutter's remote-desktop interface as a user's keys
come, while a GTK window on Wayland has it: `tivranews --menu`, then keys,
open the configuration window with the keyboard in it, and Escape gives the
keyboard back to the GTK window; a right-click on the bar, then keys, do the
same, and the keyboard comes back to the bar. A second bar beside the first,
and the work area; a termination signal ends one, the compositor's end the
other, each with code 0, as on every desktop.
    tests/desktop/more_wayland_desktops.sh [BUILD_DIR]"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import deskharness as h  # noqa: E402
from deskharness.desktop import stop_processes  # noqa: E402
from deskharness.packages import install_missing  # noqa: E402
from deskharness.ticker import BAR_TITLE  # noqa: E402
from deskharness.xstate import X  # noqa: E402

PACKAGES = ["kwin-wayland", "mutter", "xwayland", "dbus-daemon", "python3-gi", "gir1.2-gtk-3.0"]
SOCKET = "wayland-test"
CONFIGURE = re.compile(r"zwlr_layer_surface_v1@\d+\.configure\((\d+), (\d+), (\d+)\)")
ATTACH = re.compile(r"wl_surface@\d+\.attach")
ACTIVITY_MANAGER = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"

# A GTK window on Wayland that says when it has the keyboard and what it types.
NATIVE_WINDOW = r"""
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
window = Gtk.Window(title="native")
window.set_default_size(800, 500)
window.connect("key-press-event", lambda w, e: print("key", Gdk.keyval_name(e.keyval), flush=True))
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *a: print("mapped", flush=True))
window.connect("focus-in-event", lambda *a: print("focus in", flush=True))
window.show_all()
Gtk.main()
"""
KEYSYMS = {"Down": 0xff54, "Right": 0xff53, "Return": 0xff0d, "Escape": 0xff1b, "a": 0x61, "Shift_L": 0xffe1}
BTN_LEFT, BTN_RIGHT = 272, 273


def xwayland_of(group):
    """The display of the XWayland that the compositor (a process group)
    started, and its authority file if it has one: (display, auth)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getpgid(int(pid)) != group:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if len(args) > 1 and args[0].endswith("Xwayland"):
            auth = args[args.index("-auth") + 1] if "-auth" in args[:-1] else None
            return args[1], auth
    return None


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class RemoteInput:
    """mutter's remote-desktop session: the pointer and keys a user's would be,
    through the compositor (a session lives as long as the connection that
    made it)."""

    def __init__(self, bus_address):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)
        self.session = self._call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                  "CreateSession").unpack()[0]
        self._session("Start")
        # mutter makes the session's keyboard at its first key: a Shift now,
        # so that the first key of a check reaches a window.
        self.keys("Shift_L")

    def _call(self, path, interface, method, arguments=None):
        from gi.repository import Gio
        return self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, arguments, None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def _session(self, method, signature=None, *values):
        arguments = self.GLib.Variant(signature, values) if signature else None
        self._call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", method, arguments)

    def keys(self, *names):
        for name in names:
            for pressed in (True, False):
                self._session("NotifyKeyboardKeysym", "(ub)", KEYSYMS[name], pressed)

    def click_at(self, x, y, button=BTN_LEFT):
        """The pointer to the top left corner, then to x, y, and a click."""
        self._session("NotifyPointerMotionRelative", "(dd)", -10000.0, -10000.0)
        self._session("NotifyPointerMotionRelative", "(dd)", float(x), float(y))
        for pressed in (True, False):
            self._session("NotifyPointerButton", "(ib)", button, pressed)


class Compositor:
    """One headless compositor with a session bus of its own, in a process
    group of its own (setsid), ended whole at the end."""

    def __init__(self, command, log):
        self.home = tempfile.mkdtemp()
        self.runtime = f"{self.home}/runtime"
        os.mkdir(self.runtime, 0o700)
        # mutter's log then tells each focus decision it makes, and why.
        env = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "MUTTER_DEBUG": "focus"}
        with open(log, "w") as out:
            self.process = subprocess.Popen(["dbus-run-session", "--", *command], env=env, stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
        self.socket = f"{self.runtime}/{SOCKET}"

    def up(self):
        """(XWayland's display, its authority file), or None when either the
        compositor's socket or its XWayland never came."""
        if not h.poll(lambda: os.path.exists(self.socket), 150):
            return None
        if not h.poll(lambda: xwayland_of(self.process.pid), 150):
            return None
        return xwayland_of(self.process.pid)

    def bus_address(self):
        """The session bus dbus-run-session made for the compositor."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.getpgid(int(pid)) != self.process.pid:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    for entry in f.read().split(b"\0"):
                        if entry.startswith(b"DBUS_SESSION_BUS_ADDRESS="):
                            return entry.split(b"=", 1)[1].decode()
            except OSError:
                continue
        return None

    def stop(self):
        h.end_process(self.process, group=True)
        # What the session's D-Bus started for Plasma leaves the group (a
        # KIO worker): it is found by the session's runtime folder.
        stop_processes(self.session_processes())
        shutil.rmtree(self.home, ignore_errors=True)

    def session_processes(self):
        found = []
        marker = f"XDG_RUNTIME_DIR={self.runtime}".encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                continue
        return found


def bar_window(x, pid):
    found = x.search(pid=pid, name=BAR_TITLE, visible=True)
    return found[0] if found else None


def menu_from_anywhere(ticker, env):
    answer = subprocess.run([ticker, "--menu"], env=dict(env, WAYLAND_DEBUG=""), capture_output=True, text=True,
                            timeout=60)
    return f"--menu ends with code {answer.returncode} {answer.stderr.strip()}".strip()


def keyboard_on_mutter(ticker, compositor, env, x, pid):
    """A GTK window on Wayland has the keyboard; --menu, then keys, open the
    configuration window with the keyboard; Escape gives the keyboard back
    to the GTK window. A right-click on the bar, then keys, do the same, and
    the keyboard comes back to the bar."""
    remote = RemoteInput(compositor.bus_address())
    typed = os.path.join(compositor.home, "native.log")
    with open(typed, "w") as out:
        native = subprocess.Popen([sys.executable, "-c", NATIVE_WINDOW],
                                  env=dict(env, GDK_BACKEND="wayland", WAYLAND_DEBUG=""),
                                  stdout=out, stderr=subprocess.STDOUT)
    result = []
    try:
        h.poll(lambda: "mapped" in read(typed), 100)

        def native_has_keyboard():
            count = read(typed).count("key a")
            remote.keys("a")
            # GTK's first key takes a while (its input method starts).
            return h.poll(lambda: read(typed).count("key a") > count, 100)

        def config_window():
            found = x.search(pid=pid, name="Form2", visible=True)
            return found[0] if found else None

        def program_has_keyboard():
            return x.pid(x.focus()) == pid

        def through(what, open_menu, keys):
            open_menu()
            # Keys reach the menu once the compositor has given the program's
            # X windows the keyboard.
            if not h.poll(program_has_keyboard, 50):
                result.append(f"{what}: the program never gets the keyboard")
            remote.keys(*keys)
            form = h.first(config_window, 50)
            result.append(f"{what}: the configuration window " + ("opens with the keyboard" if form and h.poll(
                lambda: x.has_focus(form), 50) else "opens without the keyboard" if form else "never opens"))
            remote.keys("Escape")
            h.poll(lambda: not config_window(), 50)

        # The GTK window, wherever mutter places it, clicked until it says
        # it has the keyboard.
        for _ in range(5):
            remote.click_at(400, 300)
            if h.poll(lambda: "focus in" in read(typed), 20):
                break
        result.append("the GTK window has the keyboard" if native_has_keyboard() else "the GTK window never gets the keyboard")
        # From the first item: options, its submenu, language, configure.
        through("--menu", lambda: result.append(menu_from_anywhere(ticker, env)),
                ("Down", "Right", "Down", "Down", "Return"))
        result.append("then the GTK window has the keyboard again" if native_has_keyboard()
                      else "then the GTK window has not the keyboard")
        bar = x.geometry(bar_window(x, pid))
        through("a right-click on the bar", lambda: remote.click_at(bar.x + 600, bar.y + bar.h // 2, BTN_RIGHT),
                ("Down", "Down", "Right", "Down", "Down", "Return"))
        result.append("then the bar has the keyboard" if h.poll(lambda: x.focus() == bar_window(x, pid), 50)
                      else "then the bar has not the keyboard")
    finally:
        native.kill()
        native.wait()
    return result


def bar_environment(compositor, display):
    return dict(os.environ, XDG_RUNTIME_DIR=compositor.runtime, WAYLAND_DISPLAY=compositor.socket,
                DISPLAY=display, WAYLAND_DEBUG="1", DBUS_SESSION_BUS_ADDRESS=compositor.bus_address() or "")


def start_bar(ticker, compositor, display, log):
    with open(log, "w") as out:
        return subprocess.Popen([ticker], cwd=os.path.dirname(ticker), env=bar_environment(compositor, display),
                                stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def describe(x, process, log):
    """What the bar became, once it shows: a layer surface configured and
    drawn, or an X11 window, settled where the compositor put it."""
    h.poll(lambda: (CONFIGURE.search(read(log)) and ATTACH.search(read(log))) or bar_window(x, process.pid), 200)
    configures = CONFIGURE.findall(read(log))
    if configures:
        _, width, height = configures[-1]
        return f"a layer surface of {width} x {height} px on the output's bottom edge"
    if bar_window(x, process.pid):
        _, bar = h.waiting.settled(lambda: x.geometry(bar_window(x, process.pid)), 50)
        w, s_h = x.screen_size()
        place = f"{bar.x},{bar.y} {bar.w}x{bar.h}" if bar else "a place that never settled"
        return f"no layer surface; an X11 dock at {place} on XWayland's {w}x{s_h} screen"
    return f"the bar never showed (see {log})"


def ended(process, what):
    try:
        return f"{what} ends it with code {process.wait(15)}"
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return f"{what} did not end the program"


def on(ticker, compositor, display, log, keyboard_by_remote_desktop=False):
    """What the bar became; on mutter, what the keyboard does with it; what a
    second one does beside it and to the work area; how a termination signal
    ends one, and the compositor's end the other."""
    x = X(display)
    first = start_bar(ticker, compositor, display, f"{log}-1.log")
    second = None
    try:
        result = [describe(x, first, f"{log}-1.log")]
        if keyboard_by_remote_desktop and bar_window(x, first.pid):
            result += keyboard_on_mutter(ticker, compositor, bar_environment(compositor, display), x, first.pid)
        second = start_bar(ticker, compositor, display, f"{log}-2.log")
        result.append(f"a second one: {describe(x, second, f'{log}-2.log')}; work area {x.work_area()}")
    finally:
        x.close()
    second.terminate()
    result.append(ended(second, "a termination signal"))
    compositor.stop()
    result.append(ended(first, "the compositor's end"))
    return result


def run(name, command, ticker, artifacts):
    log = os.path.join(artifacts, re.sub(r"[^a-z0-9]+", "-", name))
    compositor = Compositor(command, f"{log}-compositor.log")
    saved = os.environ.get("XAUTHORITY")
    try:
        xwayland = compositor.up()
        if not xwayland:
            return f"the compositor did not start (see {log}-compositor.log)"
        display, auth = xwayland
        # The X connections of this script and of the program use it.
        os.environ.pop("XAUTHORITY", None)
        if auth:
            os.environ["XAUTHORITY"] = auth
        if "plasmashell" in name:
            # Its panel is up once the work area leaves it out (a minute at most).
            x = X(display)
            try:
                h.poll(lambda: x.work_area() is not None and x.work_area().h < x.screen_size()[1], 600)
                panel = f"the panel keeps {x.screen_size()[1] - x.work_area().h} rows" if x.work_area() else "no panel"
            finally:
                x.close()
            return f"{panel}; " + "; ".join(on(ticker, compositor, display, f"{log}-ticker"))
        return "; ".join(on(ticker, compositor, display, f"{log}-ticker", keyboard_by_remote_desktop="mutter" in name))
    finally:
        os.environ.pop("XAUTHORITY", None)
        if saved is not None:
            os.environ["XAUTHORITY"] = saved
        compositor.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    ticker = f"{build}/src/app/tivranews"
    if not os.access(ticker, os.X_OK):
        print(f"build the program first: {ticker} is missing", file=sys.stderr)
        sys.exit(2)
    install_missing(PACKAGES)
    artifacts = f"{build}/artifacts/more-wayland-desktops"
    os.makedirs(artifacts, exist_ok=True)
    os.environ.pop("WAYLAND_DISPLAY", None)
    results = []
    # kwin_wayland carries file capabilities, which a container may refuse to
    # exec; a copy of it carries none.
    kwin_dir = tempfile.mkdtemp()
    try:
        shutil.copy("/usr/bin/kwin_wayland", f"{kwin_dir}/kwin_wayland")
        compositors = [
            ("KWin 5.27 (kwin_wayland --virtual)",
             [f"{kwin_dir}/kwin_wayland", "--virtual", "--xwayland", "--width", "1280", "--height", "720",
              "--socket", SOCKET]),
            ("mutter 43 (--headless)",
             ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x720", "--wayland-display", SOCKET]),
        ]
        # Plasma's shell with its default panel (44 px at the bottom), where
        # it is installed (plasma-desktop, qtwayland5: not installed here);
        # its activity manager is started by D-Bus, which is told the session.
        if shutil.which("plasmashell"):
            shell = ("dbus-update-activation-environment QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$WAYLAND_DISPLAY; "
                     "export QT_QPA_PLATFORM=wayland; "
                     f"{ACTIVITY_MANAGER} & exec plasmashell")
            compositors.append(("KWin 5.27 with plasmashell's default panel", compositors[0][1] + [f"sh -c '{shell}'"]))
        for name, command in compositors:
            line = run(name, command, ticker, artifacts)
            print(f"{name}: {line}", flush=True)
            results.append(f"| {name} | {line} |")
    finally:
        shutil.rmtree(kwin_dir, ignore_errors=True)
    print()
    print("| compositor | result |")
    print("|---|---|")
    print("\n".join(results))


main()
