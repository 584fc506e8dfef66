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
KWin keeps XWayland's docks itself, and gets the X11 dock too. A second bar
beside the first, and the work area; a termination signal ends one, the
compositor's end the other, each with code 0, as on every desktop.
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

PACKAGES = ["kwin-wayland", "mutter", "xwayland", "dbus-daemon"]
SOCKET = "wayland-test"
CONFIGURE = re.compile(r"zwlr_layer_surface_v1@\d+\.configure\((\d+), (\d+), (\d+)\)")
ATTACH = re.compile(r"wl_surface@\d+\.attach")
ACTIVITY_MANAGER = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"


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


class Compositor:
    """One headless compositor with a session bus of its own, in a process
    group of its own (setsid), ended whole at the end."""

    def __init__(self, command, log):
        self.home = tempfile.mkdtemp()
        self.runtime = f"{self.home}/runtime"
        os.mkdir(self.runtime, 0o700)
        env = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime}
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


def start_bar(ticker, compositor, display, log):
    env = dict(os.environ, XDG_RUNTIME_DIR=compositor.runtime, WAYLAND_DISPLAY=compositor.socket,
               DISPLAY=display, WAYLAND_DEBUG="1")
    with open(log, "w") as out:
        return subprocess.Popen([ticker], cwd=os.path.dirname(ticker), env=env, stdout=out,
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


def on(ticker, compositor, display, log):
    """What the bar became; what a second one does beside it and to the work
    area; how a termination signal ends one, and the compositor's end the
    other."""
    x = X(display)
    first = start_bar(ticker, compositor, display, f"{log}-1.log")
    second = None
    try:
        result = [describe(x, first, f"{log}-1.log")]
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
        return "; ".join(on(ticker, compositor, display, f"{log}-ticker"))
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
