"""A virtual X desktop for running the ticker: Xvfb, choosing its own
display, with a window manager and its usual panel; and the table of what
sets the desktops apart."""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

from . import waiting
from .panels import Panels
from .rect import Rect
from .xstate import X

BSPWM_CONFIG = """#! /bin/sh
bspc monitor -d I II III
bspc config border_width 1
"""
HLWM_AUTOSTART = """#! /bin/sh
herbstclient set_layout max
"""
# polybar at the bottom with one module: its own size, no font of its own.
POLYBAR_CONFIG = """[bar/main]
bottom = true
height = 24
modules-center = date
[module/date]
type = internal/date
date = %H:%M
"""
I3_CONFIG = """# i3 config file (v4)
font pango:DejaVu Sans 9
bar {
    position bottom
    tray_output none
    workspace_buttons yes
}
"""


@dataclass(frozen=True)
class Setup:
    """One desktop and how it differs from the others."""
    name: str
    wm: tuple                      # the window manager's command
    panel: str = "own"             # "tint2" (started by the harness at an edge), the desktop's "own", or "none"
    panel_command: tuple = ()      # a panel program of its own, started after the window manager
    reserves: str = "strut"        # "strut": a panel reserves an edge; "work area": only the work area says
    moves_panel: str = ""          # how a script moves its panel: "tint2", "xfconf", or "" (it cannot)
    stacks_docks: bool = False     # it stacks dock windows itself (the bar at the monitor's bottom)
    maximizes: bool = True         # it maximizes a window on request (a tiler does not)
    tells_dock_place: bool = True  # it tells a dock where it put it (Qt's popup place follows)
    hiding_panel: bool = False     # its layout has a panel that hides itself (a dock that reserves nothing)
    ewmh: bool = True              # it follows the desktop conventions (_NET_*): a work area, states, docks
    own_toolbar: str = ""          # a toolbar the window manager draws itself and how a script hides it ("fluxbox")
    rereads_struts: bool = True    # it follows a change of a mapped window's reservation (fluxbox reads it at map)
    fullscreen_over_panels: bool = False  # it keeps a fullscreen window over the panels when it loses the focus


SETUPS = {s.name: s for s in (
    Setup("openbox", ("openbox",), panel="tint2", moves_panel="tint2"),
    Setup("kwin", ("kwin_x11",), panel="tint2", moves_panel="tint2"),
    Setup("mutter", ("mutter", "--x11"), panel="tint2", moves_panel="tint2", fullscreen_over_panels=True),
    Setup("xfce", ("xfwm4", "--compositor=off"), panel_command=("xfce4-panel",),
          moves_panel="xfconf", hiding_panel=True),
    Setup("i3", ("i3", "-c", "{home}/i3.conf"), stacks_docks=True, maximizes=False, tells_dock_place=False),
    Setup("icewm", ("icewm",)),
    Setup("fluxbox", ("fluxbox",), reserves="work area", own_toolbar="fluxbox", rereads_struts=False,
          fullscreen_over_panels=True),
    Setup("marco", ("marco", "--no-composite"), panel_command=("mate-panel",)),
    Setup("muffin", ("muffin", "--x11"), panel="tint2", moves_panel="tint2", fullscreen_over_panels=True),
    Setup("awesome", ("awesome", "-c", "/etc/xdg/awesome/rc.lua")),
    Setup("bspwm", ("bspwm", "-c", "{home}/bspwmrc"), panel_command=("polybar", "-c", "{home}/polybar.ini", "main"),
          maximizes=False),
    Setup("herbstluftwm", ("herbstluftwm", "--autostart", "{home}/hlwm-autostart"), panel="tint2", maximizes=False),
    Setup("lxqt", ("openbox",), panel_command=("lxqt-panel",)),
    Setup("twm", ("twm",), panel="none", ewmh=False, maximizes=False),
    Setup("none", (), panel="none", ewmh=False, maximizes=False),
)}


def end_process(process, grace_seconds=10, group=False):
    """TERM to a child (or to its whole process group), KILL if it has not
    ended after the grace; reaped either way."""
    def send(sig):
        try:
            if group:
                os.killpg(process.pid, sig)
            else:
                process.send_signal(sig)
        except OSError:
            pass
    send(signal.SIGTERM)
    try:
        process.wait(grace_seconds)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        process.wait()


def start_session_bus(env, home):
    """A D-Bus session bus of a desktop's own, set in env; its pid. The
    daemon keeps what it makes of a runtime folder (dbus-1/services) in one
    of its own in home, never in a folder a test gave the program."""
    runtime = os.path.join(home, "bus-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         env=dict(env, XDG_RUNTIME_DIR=runtime), capture_output=True, text=True,
                         check=True).stdout.split("\n")
    env["DBUS_SESSION_BUS_ADDRESS"] = out[0].strip()
    env["NO_AT_BRIDGE"] = "1"  # no accessibility bus that would outlive the desktop
    return int(out[1])


def stop_processes(pids, grace_tries=30):
    """TERM, a few seconds' grace, then KILL: exactly those processes."""
    pids = [p for p in pids if p]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass

    def all_gone():
        return not any(_alive(p) for p in pids)
    if not waiting.poll(all_gone, grace_tries):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    for pid in pids:
        _reap(pid)


def _alive(pid):
    _reap(pid)
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    return True


def _reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


@dataclass
class Desktop:
    """A running desktop; start() brings one up, stop() takes it down."""
    setup: Setup
    home: str
    display: str = ""
    xvfb: subprocess.Popen = None
    wm: subprocess.Popen = None
    panel: subprocess.Popen = None
    extra_pids: list = field(default_factory=list)
    env: dict = field(default_factory=dict)
    x: X = None
    xsettings: subprocess.Popen = None
    wm_bottom: int = 0  # rows a toolbar the window manager draws itself keeps (no strut says so)

    @classmethod
    def start(cls, setup="openbox", geometry="1920x1080x24", edge="bottom", monitors=1, display=None, dpi=None):
        """display: ":N" asks for that display; else the X server chooses.
        dpi: an XSETTINGS manager tells the programs that resolution, and
        another one later (set_dpi); Qt follows one only where a manager
        was there when it started."""
        desk = cls(SETUPS[setup], tempfile.mkdtemp(prefix="desk."), display or "")
        try:
            desk._start(geometry, edge, monitors)
            if dpi:
                desk.set_dpi(dpi)
                waiting.poll(desk.x.xsettings_owned, 50)
        except Exception:
            log = desk._log_tail("wm.log")
            desk.stop()
            raise RuntimeError(f"desktop {setup} did not come up on {desk.display or 'a new display'}: {log}")
        return desk

    def _log_tail(self, name):
        try:
            with open(os.path.join(self.home, name)) as f:
                return " ".join(f.read().splitlines()[-2:])
        except OSError:
            return ""

    def _start(self, geometry, edge, monitors):
        for sub in (".config", ".cache"):
            os.makedirs(os.path.join(self.home, sub))
        self._start_xvfb(geometry)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                        XDG_CONFIG_HOME=f"{self.home}/.config", XDG_CACHE_HOME=f"{self.home}/.cache")
        # The desktop under test is the virtual X server alone: in a Wayland
        # session the bar would otherwise be a layer surface of the session's
        # compositor.
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = X(self.display)
        if monitors == 2:
            self._split_monitors()
        # A session bus of the desktop's own, never the user's: panels need
        # one (xfce4-panel, mate-panel), and the bar is reached through it.
        self._start_session_bus()
        setup = self.setup
        if setup.name == "xfce":
            conf = f"{self.home}/.config/xfce4/xfconf/xfce-perchannel-xml"
            os.makedirs(conf)
            # The panel's own first-start layout, without asking.
            shutil.copy("/etc/xdg/xfce4/panel/default.xml", f"{conf}/xfce4-panel.xml")
        elif setup.name == "i3":
            with open(f"{self.home}/i3.conf", "w") as f:
                f.write(I3_CONFIG)
        elif setup.name == "bspwm":
            self._write("bspwmrc", BSPWM_CONFIG, executable=True)
            self._write("polybar.ini", POLYBAR_CONFIG)
        elif setup.name == "herbstluftwm":
            self._write("hlwm-autostart", HLWM_AUTOSTART, executable=True)
        elif setup.name == "twm":
            # Windows placed where they ask, not by the user's hand.
            self._write(".twmrc", "RandomPlacement\nUsePPosition \"on\"\n")
        elif setup.name == "fluxbox":
            # No wallpaper: its helper complains in a window of its own.
            os.makedirs(f"{self.home}/.fluxbox")
            with open(f"{self.home}/.fluxbox/overlay", "w") as f:
                f.write("background: none\n")
        if setup.wm:
            self.wm = self.spawn([a.format(home=self.home) for a in setup.wm], "wm.log")
        if setup.ewmh:
            waiting.poll(self.x.wm_is_up, 100)
        if setup.panel == "none":
            return
        if setup.panel == "tint2":
            self.panel = self.start_tint2(edge)
            return
        if setup.panel_command:
            self.panel = self.spawn([a.format(home=self.home) for a in setup.panel_command], "panel.log")
        if setup.reserves == "strut":
            # Some window reserves an edge: a panel is up (for up to 15 s).
            waiting.poll(lambda: self.panels().panels, 75)
            if setup.hiding_panel:
                # It comes some time after the one that reserves an edge.
                waiting.poll(self.quiet_dock_shown, 100)
        else:
            # Its toolbar reserves no edge; the work area says when it is up,
            # and what it keeps (the free area cannot read it elsewhere).
            full = Rect(0, 0, *self.x.screen_size())
            waiting.poll(lambda: self.x.work_area() not in (None, full), 75)
            area = self.x.work_area()
            if area:
                self.wm_bottom = self.x.screen_size()[1] - area.bottom

    def _write(self, name, text, executable=False):
        path = os.path.join(self.home, name)
        with open(path, "w") as f:
            f.write(text)
        if executable:
            os.chmod(path, 0o755)

    def _start_xvfb(self, geometry):
        if self.display:
            self._start_xvfb_on(geometry)
            return
        read_end, write_end = os.pipe()
        with open(os.path.join(self.home, "xvfb.log"), "w") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            raise RuntimeError("Xvfb did not say which display it took")
        self.display = ":" + number.decode().strip()

    def _start_xvfb_on(self, geometry):
        """Xvfb on the display asked for, once it accepts connections."""
        number = self.display.lstrip(":")
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            raise RuntimeError(f"display {self.display} looks taken")
        with open(os.path.join(self.home, "xvfb.log"), "w") as log:
            self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", geometry, "-nolisten", "tcp",
                                          "-noreset"], stdout=log, stderr=subprocess.STDOUT)
        env = dict(os.environ, DISPLAY=self.display)
        waiting.wait_until(lambda: subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL).returncode == 0,
                           100, f"Xvfb did not come up on {self.display}")

    def spawn(self, command, log_name, **kwargs):
        with open(os.path.join(self.home, log_name), "a") as log:
            return subprocess.Popen(command, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, **kwargs)

    def _start_session_bus(self):
        self.extra_pids.append(start_session_bus(self.env, self.home))

    def _split_monitors(self):
        """Two RandR monitors side by side, the right one primary. The right
        one takes the screen's output, which drops the output's own monitor
        over the whole screen: two monitors, not three."""
        w, h = self.x.screen_size()
        half = w // 2
        output = self.x.connected_output() or "none"
        with open(os.path.join(self.home, "xrandr.log"), "a") as log:
            for args in (["left", f"{half}/254x{h}/286+0+0", "none"],
                         ["*right", f"{half}/254x{h}/286+{half}+0", output]):
                subprocess.run(["xrandr", "--setmonitor"] + args, env=self.env, stdout=log, stderr=log)

    def panels(self):
        """The panels that reserve an edge, and the docks that reserve nothing."""
        found = Panels(self.x)
        found.scan(None)
        return found

    def quiet_dock_shown(self):
        """A dock that reserves nothing stands on the bottom of the screen."""
        screen_h = self.x.screen_size()[1]
        for dock in self.panels().quiet_docks:
            try:
                if self.x.viewable(dock) and self.x.geometry(dock).bottom == screen_h:
                    return True
            except Exception:
                continue
        return False

    def start_tint2(self, edge, autohide=False, strut_policy="follow_size"):
        """A tint2 panel at that edge; waits until the work area leaves it out
        (a panel that hides itself: until it is hidden)."""
        before = self.x.work_area()
        with open("/etc/xdg/tint2/tint2rc") as f:
            lines = f.read().splitlines()
        rc = []
        for line in lines:
            if line.startswith("panel_position = "):
                line = f"panel_position = {edge} center horizontal"
            elif line.startswith("autohide = "):
                line = f"autohide = {int(autohide)}"
            elif line.startswith("strut_policy = "):
                line = f"strut_policy = {strut_policy}"
            rc.append(line)
        path = f"{self.home}/tint2-{edge}.rc"
        with open(path, "w") as f:
            f.write("\n".join(rc) + "\n")
        panel = self.spawn(["tint2", "-c", path], "tint2.log")
        waiting.poll(lambda: self.x.work_area() is not None and self.x.work_area() != before, 100)
        if autohide:
            waiting.poll(lambda: any(self.x.geometry(p).h <= 8 for p in self.panels().panels), 100)
        return panel

    def move_panel(self, edge):
        """Moves the tint2 panel to that edge: stops it, starts it there."""
        self.stop_panel()
        self.panel = self.start_tint2(edge)

    def resize_screen(self, width, height):
        """The screen to another size through RandR: Xvfb has one mode, and
        gets the one asked for added. Waits until the root has that size."""
        mode = f"{width}x{height}"
        output = self.x.connected_output()
        if mode not in self.x.mode_names():
            self.run("xrandr", "--newmode", mode, "10", *(str(width + i) for i in range(4)),
                     *(str(height + i) for i in range(4)))
            self.run("xrandr", "--addmode", output, mode)
        self.run("xrandr", "--output", output, "--mode", mode, "--fb", mode)
        waiting.poll(lambda: self.x.screen_size() == (width, height), 50)

    def set_dpi(self, dpi):
        """Tells the desktop's programs another resolution (Xft/DPI) through
        an XSETTINGS manager of its own, as a settings daemon does."""
        path = f"{self.home}/xsettingsd.conf"
        with open(path, "w") as f:
            f.write(f"Xft/DPI {dpi * 1024}\n")
        if self.xsettings is None:
            self.xsettings = self.spawn(["xsettingsd", "-c", path], "xsettingsd.log")
        else:
            self.xsettings.send_signal(signal.SIGHUP)  # it reads its file again

    def show_toolbar(self, shown):
        """Shows or hides the toolbar the window manager draws itself; waits
        until the work area says so."""
        if self.setup.own_toolbar != "fluxbox":
            raise ValueError(f"{self.setup.name} draws no toolbar of its own")
        path = f"{self.home}/.fluxbox/init"
        with open(path) as f:
            lines = [line for line in f.read().splitlines() if not line.startswith("session.screen0.toolbar.visible:")]
        lines.append(f"session.screen0.toolbar.visible: {'true' if shown else 'false'}")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.wm.send_signal(signal.SIGUSR2)  # fluxbox reads its configuration again

    def stop_panel(self):
        if self.panel:
            end_process(self.panel)

    def stop(self):
        if self.x:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None
        pids = ([p.pid for p in (self.xsettings, self.panel, self.wm) if p] + self.extra_pids
                + ([self.xvfb.pid] if self.xvfb else []))
        stop_processes(pids)
        shutil.rmtree(self.home, ignore_errors=True)

    def run(self, *command, **kwargs):
        """Runs a tool on this desktop (xdotool, wmctrl, xrandr, xclip...)."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        return subprocess.run(list(command), env=self.env, **kwargs)

    def output(self, *command):
        return self.run(*command, stdout=subprocess.PIPE, text=True).stdout

    def screenshot(self, path, area=None):
        self.x.shot(area).save_png(path)
