"""Headless sway, a Wayland compositor (wlroots) that offers the layer shell,
with XWayland, swaybar at the bottom and a session bus of its own: its tree
read through swaymsg, its output's pixels through grim, its seat's pointer
and keyboard the compositor's virtual ones (the wayland_input client). sway
refuses to run as root: a root run starts it, and what must talk to its
XWayland as it, as the unprivileged user nobody."""
import json
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

from . import waiting
from .desktop import start_session_bus, stop_processes
from .xstate import Image, X

SWAY_CONFIG = """output HEADLESS-1 resolution {width}x{height}
default_border none
bar {{
    position bottom
    status_command while :; do echo swaybar; sleep 3600; done
}}
xwayland enable
for_window [class="XLogo"] floating enable
exec sh -c 'echo $DISPLAY > {display_file}.part && mv {display_file}.part {display_file}'
"""


def grim_image(ppm):
    """grim's PPM ("P6\\n<w> <h>\\n255\\n" and the pixels) as an Image."""
    magic, size, depth, pixels = ppm.split(b"\n", 3)
    width, height = map(int, size.split())
    return Image(width, height, pixels[:3 * width * height])


class Seat:
    """The compositor's virtual pointer and keyboard, through wayland_input:
    one command a line, each answered once the compositor has had it."""

    def __init__(self, program, env, width, height):
        self.process = subprocess.Popen([program, str(width), str(height)], env=env, stdin=subprocess.PIPE,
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

    def key(self, *names):
        self.send(*(f"key {name}" for name in names))

    def stop(self):
        self.process.stdin.close()
        self.process.kill()
        self.process.wait()


@dataclass
class SwayDesktop:
    """A running headless sway; start() brings one up, stop() takes it down."""
    artifacts: str
    width: int = 1280
    height: int = 720
    home: str = ""
    env: dict = field(default_factory=dict)
    x: X = None
    seat: Seat = None
    pids: list = field(default_factory=list)

    @classmethod
    def start(cls, artifacts, wayland_input, width=1280, height=720):
        desk = cls(artifacts, width, height, tempfile.mkdtemp(prefix="sway-desk."))
        try:
            desk._start(wayland_input)
        except Exception:
            desk.stop()
            raise
        return desk

    def _start(self, wayland_input):
        os.chmod(self.home, 0o755)
        as_user = []
        if os.geteuid() == 0:
            as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        config, display_file = os.path.join(self.home, "config"), os.path.join(self.home, "display")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG.format(width=self.width, height=self.height, display_file=display_file))
        os.chmod(config, 0o644)
        if as_user:  # sway's user writes the display file there
            shutil.chown(runtime, "nobody", "nogroup")
            shutil.chown(self.home, "nobody", "nogroup")
        # A headless output draws the pointer into its frames, and so into
        # every screenshot: wlroots' own pointer, found in no cursor theme,
        # keeps them the same whatever themes the machine has (some draw a
        # shadow around the pointer's tip, over the menu's corner).
        no_cursor_themes = os.path.join(self.home, "no-cursor-themes")
        os.mkdir(no_cursor_themes)
        env = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_RUNTIME_DIR": runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "XCURSOR_PATH": no_cursor_themes}
        with open(os.path.join(self.artifacts, "sway.log"), "w") as log:
            sway = subprocess.Popen(as_user + ["sway", "-c", config], env=env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
        self.pids.append(sway.pid)

        def in_runtime(start, end=""):
            return next((os.path.join(runtime, n) for n in os.listdir(runtime)
                         if n.startswith(start) and not n.endswith(".lock") and n.endswith(end)), None)
        socket = waiting.first(lambda: in_runtime("wayland-"), 200)
        ipc = waiting.first(lambda: in_runtime("sway-ipc"), 200)
        if not socket or not ipc or not waiting.poll(lambda: os.path.exists(display_file), 200):
            raise RuntimeError("sway did not start: see sway.log")
        with open(display_file) as f:
            display = f.read().strip()
        self.env = dict(os.environ, WAYLAND_DISPLAY=socket, SWAYSOCK=ipc, DISPLAY=display,
                        HOME=self.home, XDG_CONFIG_HOME=f"{self.home}/.config")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.pids.append(start_session_bus(self.env, self.home))
        if as_user:
            # XWayland lets in only its own user; root is let in too.
            subprocess.run(as_user + ["xhost", "+si:localuser:root"], check=True, stdout=subprocess.DEVNULL,
                           env={"PATH": os.environ["PATH"], "DISPLAY": display})
        self.x = X(display)
        # The seat's devices first: XWayland and the programs find them there.
        self.seat = Seat(wayland_input, self.env, self.width, self.height)

    def stop(self):
        if self.seat:
            self.seat.stop()
        if self.x:
            try:
                self.x.close()
            except Exception:
                pass
        stop_processes(list(reversed(self.pids)))
        shutil.rmtree(self.home, ignore_errors=True)

    def spawn(self, command, log_name, **kwargs):
        """Starts a program on the desktop (ended with it), its output in the artifacts."""
        kwargs.setdefault("env", self.env)
        with open(os.path.join(self.artifacts, log_name), "a") as log:
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       **kwargs)
        self.pids.append(process.pid)
        return process

    def run(self, *command, **kwargs):
        """Runs a tool on this desktop (xdotool on its XWayland, swaymsg...)."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        return subprocess.run(list(command), env=self.env, **kwargs)

    # The compositor's state --------------------------------------------
    def swaymsg(self, *args):
        return subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True).stdout

    def query(self, kind):
        return json.loads(self.swaymsg("-r", "-t", kind))

    def workspace_rect(self):
        """The focused workspace's area: the output less the bars' rows."""
        focused = [w for w in self.query("get_workspaces") if w["focused"]]
        return focused[0]["rect"] if focused else None

    def window(self, window_class, title=None):
        """The window of that class (and title) in sway's tree, or None."""
        return find_window(self.query("get_tree"), window_class, title)

    def focused(self, window_class, title=None):
        """That window is there and has the keyboard."""
        window = self.window(window_class, title)
        return bool(window and window["focused"])

    # Pixels -------------------------------------------------------------
    def shot(self, name=None):
        """The whole output; saved as NAME.png in the artifacts when named."""
        image = grim_image(subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, capture_output=True,
                                          check=True).stdout)
        if name:
            image.save_png(os.path.join(self.artifacts, name + ".png"))
        return image


def find_window(node, window_class, title=None):
    props = node.get("window_properties") or {}
    if props.get("class") == window_class and (title is None or node.get("name") == title):
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = find_window(child, window_class, title)
        if found:
            return found
    return None
