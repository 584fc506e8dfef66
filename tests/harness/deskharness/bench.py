"""What the measuring scripts (bench/measure_*.py) share: a scratch folder,
virtual desktops, a feed server on 127.0.0.1 and the real program on a
desktop, all stopped again at exit. The desktop and the bar's menu are
driven by the desktop tests' harness, so both stay in step."""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import waiting
from .checks import Checks
from .desktop import Desktop
from .ticker import Ticker
from .web import WebServer


class Bench:
    """One measuring run: its scratch folder (WORK) and everything it
    started, stopped at exit."""

    def __init__(self, name, root, build):
        self.root, self.build = root, build
        self.work = tempfile.mkdtemp(prefix=f"{name}.", dir=os.environ.get("TMPDIR", "/tmp"))
        self.processes, self.desktops = [], []
        self.figures_script = os.path.join(root, "bench", "figures.py")
        atexit.register(self.cleanup)
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, lambda *_: sys.exit(130))

    def cleanup(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
            p.wait()
        for desk in self.desktops:
            desk.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    @staticmethod
    def need_tools(*tools):
        for tool in tools:
            if shutil.which(tool) is None:
                sys.exit(f"{tool} is missing (scripts/packages.txt lists its package)")

    def need_built(self, path, target):
        if not os.access(path, os.X_OK):
            sys.exit(f"no {path}: build the {target} target first (cmake --build {self.build} --target {target})")

    def desktop_up(self):
        """Xvfb + openbox + tint2 on a display of the X server's choosing."""
        desk = Desktop.start("openbox")
        self.desktops.append(desk)
        return desk

    def serve_folder(self, folder):
        server = WebServer(folder, os.path.join(self.work, "http.log"))
        self.processes.append(server.process)
        return server

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def figure(self, *args):
        """One figure from bench/figures.py: its output, None when it has none."""
        done = subprocess.run([sys.executable, self.figures_script] + [str(a) for a in args],
                              capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else None


class Program:
    """The real program on a desktop. It runs through a link of another
    name, so that whatever looks for the program by name on this shared
    machine leaves the measured one alone; it still finds its folder (and
    its download helper) beside the real executable."""

    def __init__(self, bench, desk):
        self.bench, self.desk, self.x = bench, desk, desk.x
        self.checks = Checks()
        link = os.path.join(bench.work, "bar-under-measure")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.join(bench.build, "src", "app", "tivranews"), link)
        self.ticker = Ticker(desk, self.checks)
        try:
            self.ticker.start(link, os.path.join(bench.build, "src", "app"))
        except waiting.Timeout as failure:
            sys.exit(str(failure))
        bench.processes.append(self.ticker.process)
        waiting.poll(self.ticker.is_docked, 50)
        self.bar = self.ticker.geometry()

    def open_menu_patiently(self):
        """Opens the bar's menu, more patiently than the desktop tests do: on
        a busy machine the program can take seconds to answer a click."""
        for _ in range(3):
            # A click again after 3 s, not sooner: a slow answer to the
            # first would be closed by the second (and any press a second
            # after the last is no double click).
            if self.ticker.click_for_menu(700, self.bar.y + self.bar.h // 2, 100, every=30):
                self.ticker.wait_painted(self.ticker.menu())
                return True
        return False

    def configure_feed(self, address):
        """Points the program at a feed address through its configuration
        window, once the bar answers clicks."""
        if not self.open_menu_patiently():
            sys.exit("the menu never opened")
        self.ticker.close_menu(50)
        self.ticker.set_feed_address(address)
        if self.checks.failures:
            sys.exit(1)

    def refresh_from_menu(self):
        """Opens the menu and chooses refresh; False when no menu opened."""
        if not self.open_menu_patiently():
            return False
        self.ticker.key("Down", "Return")  # refresh is the first item
        return True

    def strip(self, x, y):
        """The bar's strip on a display as grey pixels, and the grab's mid time."""
        t0 = time.time()
        shot = x.shot(type(self.bar)(0, y, self.bar.w, self.bar.h))
        t1 = time.time()
        return shot.grey(), (t0 + t1) / 2

    def scroll_rate(self, x, y, span):
        """Pixels per second the line on a display moves, from two grabs
        span seconds apart; "?" when no line was in view in five tries."""
        a_path, b_path = os.path.join(self.bench.work, "a.gray"), os.path.join(self.bench.work, "b.gray")
        for _ in range(5):
            a, ta = self.strip(x, y)
            time.sleep(span)
            b, tb = self.strip(x, y)
            with open(a_path, "wb") as f:
                f.write(a)
            with open(b_path, "wb") as f:
                f.write(b)
            rate = self.bench.figure("scroll", a_path, b_path, self.bar.w, self.bar.h, ta, tb)
            if rate is not None:
                return rate
            time.sleep(1)
        return "?"

    def line_moves(self):
        """Whether the bar's pixels change within 0.2 s."""
        a, _ = self.strip(self.x, self.bar.y)
        time.sleep(0.2)
        b, _ = self.strip(self.x, self.bar.y)
        return a != b
