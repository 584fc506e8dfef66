"""The ticker on a desktop: its bar, where the bar should dock, its popup
menu, its configuration window and its error box."""
import os
import subprocess
import time

from . import waiting
from .desktop import end_process
from .panels import Panels
from .rect import Rect

BAR_ROWS = 19
BAR_TITLE = "Tivra News"
BOX_TITLE = "tivranews"  # the error box is titled with the application title
CONFIG_TITLE = "Form2"


def run_program(desk, executable, *arguments, env=None):
    """Runs the program on the desktop with arguments (--menu, --help...)
    and waits for it to end: its exit code, stdout and stderr."""
    return subprocess.run([os.path.abspath(executable), *arguments], env=env or desk.env, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=60)


class Ticker:
    """One instance of the program on a desktop."""

    def __init__(self, desk, checks):
        self.desk, self.x, self.checks = desk, desk.x, checks
        self.process = None
        self.bar = None
        self.panels = Panels(desk.x)

    # Running ----------------------------------------------------------
    def start(self, executable, workdir, env=None, log_name="ticker.log", arguments=()):
        """Starts the program (or a command that runs it: arguments follow
        the executable) and waits for its bar; raises when none comes."""
        self.log = os.path.join(self.desk.home, log_name)
        self.executable = executable
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([os.path.abspath(executable), *arguments], cwd=workdir, env=env or self.desk.env,
                                            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        pid = self.process.pid

        def bar():
            found = self.x.search(pid=pid, name=BAR_TITLE)
            return found[0] if found else None
        if not waiting.poll(bar, 100):
            with open(self.log) as f:
                raise waiting.Timeout("the bar never appeared\n" + f.read())
        self.bar = bar()
        return self

    @property
    def pid(self):
        return self.process.pid

    def run_again(self, *arguments, env=None):
        """Starts the program once more with arguments (--menu, say) and
        waits for that start to end."""
        return run_program(self.desk, self.executable, *arguments, env=env)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.alive():
            end_process(self.process)

    def check_exit_code_0(self):
        """After exit was chosen: the program ends, with code 0."""
        waiting.poll(lambda: not self.alive(), 150)
        if self.alive():
            self.checks.fail("exit did not end the process")
        else:
            code = self.process.returncode
            self.checks.check(f"exit ends the process with code 0 ({code})", code == 0)

    # Where the bar is, and should be ------------------------------------
    def geometry(self, wid=None):
        return self.x.geometry(wid or self.bar)

    def free_area(self):
        """The primary monitor less what the panels on it reserve at the
        bottom of the screen."""
        x = self.x
        monitor = x.primary_monitor()
        screen_h = x.screen_size()[1]
        bottom = 0
        for panel in self.panels.current(self.bar):
            try:
                s = x.strut(panel)
            except Exception:
                continue
            if not s:
                continue
            # Over the monitor's columns (a plain strut spans them all).
            if len(s) >= 12 and (s[10] >= monitor.right or s[11] < monitor.x):
                continue
            bottom = max(bottom, s[3])
        # A dock that reserves nothing along the monitor's bottom edge keeps
        # its rows all the same (where it stands now: shown, or its strip).
        for dock in self.panels.quiet_docks:
            try:
                if not x.viewable(dock):
                    continue
                d = x.geometry(dock)
            except Exception:
                continue
            if d.bottom == monitor.bottom and d.x < monitor.right and d.right > monitor.x:
                bottom = max(bottom, screen_h - d.y)
        # On the only monitor the window manager's work area counts too, with
        # the bar's own rows given back: a toolbar it draws itself reserves no
        # edge (wm_bottom, read before the bar came), and a work area that
        # ends above the bar's top has another reservation in it.
        if len(x.monitors()) == 1:
            bottom = max(bottom, self.desk.wm_bottom)
            area = x.work_area()
            try:
                bar_top = x.geometry(self.bar).y if self.bar else None
            except Exception:
                bar_top = None
            if area is not None and bar_top is not None and area.bottom < bar_top:
                bottom = max(bottom, screen_h - area.bottom)
        return Rect(monitor.x, monitor.y, monitor.w, screen_h - bottom - monitor.y)

    def docked_geometry(self):
        """Where the bar docks: the bottom rows of the free area; on a desktop
        that stacks its docks itself (i3: its own bar above), the monitor's."""
        if self.desk.setup.stacks_docks:
            return self.x.primary_monitor().bottom_rows(BAR_ROWS)
        return self.free_area().bottom_rows(BAR_ROWS)

    def is_docked(self):
        return self.geometry() == self.docked_geometry()

    def wait_docked(self, tries=150):
        """Waits until the bar stands where it docks on two reads in a row:
        the window manager is done placing it."""
        done, now = waiting.settled(self.geometry, tries, self.docked_geometry)
        if not done:
            print(f"the bar never settled where it docks: at {now}, docked is {self.docked_geometry()}")
        return done

    # Windows of the program -------------------------------------------
    def menu_windows(self):
        """Mapped popup menus of the program (override-redirect windows)."""
        return [w for w in self.x.search(pid=self.pid, visible=True) if self._override_redirect(w)]

    def _override_redirect(self, wid):
        try:
            return self.x.override_redirect(wid)
        except Exception:
            return False

    def menu(self):
        menus = self.menu_windows()
        return menus[0] if menus else None

    def box_windows(self):
        """The error box: a window the window manager manages (a popup of
        the program may carry the same name)."""
        return [w for w in self.x.search(pid=self.pid, name=BOX_TITLE, visible=True)
                if not self._override_redirect(w)]

    def config_windows(self):
        return self.x.search(pid=self.pid, name=CONFIG_TITLE, visible=True)

    def other_windows(self):
        """Windows of the program besides the bar: an error box, a leftover window."""
        return [w for w in self.x.search(pid=self.pid, visible=True) if w != self.bar]

    # Acting on it -------------------------------------------------------
    def key(self, *keys):
        self.desk.run("xdotool", "key", *keys)

    def click(self, x, y, button):
        self.desk.run("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def wait_input_free(self, tries=100):
        """Waits until no one holds the pointer: a click while a popup still
        has it goes to the popup."""
        return waiting.poll(self.x.pointer_free, tries)

    def click_until(self, x, y, button, condition, tries, every=10):
        """Clicks once no popup holds the pointer, and again every that many
        tries (a second or more) while the condition does not hold, within
        the bound. A press that follows the one before at the same place
        within the double-click interval (400 ms) reaches the program as
        the second half of a double click, and opens nothing: the harness
        is quicker than that after a menu closes or a window opens. The
        press after a second is a press of its own."""
        for attempt in range(0, tries, every):
            self.wait_input_free()
            self.click(x, y, button)
            if waiting.poll(condition, min(every, tries - attempt)):
                return True
        return False

    def click_for_menu(self, x, y, tries=100, every=10):
        """Right-clicks on the bar until a menu maps; True once one has."""
        return self.click_until(x, y, 3, self.menu, tries, every)

    def close_menu(self, tries=30):
        """Escape, then waits until the menu is gone and its grab let go."""
        self.key("Escape")
        gone = waiting.poll(lambda: not self.menu_windows(), tries)
        return self.wait_input_free() and gone

    def wait_painted(self, wid, tries=100):
        """Waits until a window is drawn and still: two shots of it in a row
        are the same and hold more than one colour."""
        if not wid:
            return False
        last = None
        for _ in range(tries):
            try:
                shot = self.x.shot(self.x.geometry(wid))
            except Exception:
                shot = None
            if shot is not None and last is not None and shot.differing_pixels(last) == 0 and shot.colours() > 1:
                return True
            last = shot
            time.sleep(waiting.TRY_SECONDS)
        return False

    def open_menu(self):
        """Opens the bar's menu with a right-click on the bar."""
        bar = self.geometry()
        if not self.click_for_menu(700, bar.y + bar.h // 2):
            self.checks.fail("the menu did not open")
            return False
        if not self.wait_painted(self.menu()):
            self.checks.fail("the menu never finished drawing")
            return False
        return True

    def clear_clipboard(self):
        self.desk.run("xclip", "-selection", "clipboard", input=b"")

    def clipboard(self):
        return self.desk.run("xclip", "-o", "-selection", "clipboard", stdout=subprocess.PIPE,
                             text=True).stdout

    def set_feed_address(self, address):
        """Types address into the configuration window's edit box (menu:
        option, configure), reads it back through the clipboard and closes
        the window."""
        if not self.open_menu():
            return False
        self.key("Down", "Down", "Right", "Down", "Down", "Return")
        waiting.poll(self.config_windows, 100)
        forms = self.config_windows()
        if not forms:
            self.checks.fail("configure showed no configuration window")
            return False
        form2 = forms[0]
        self.desk.run("xdotool", "windowactivate", "--sync", str(form2))
        if not waiting.poll(lambda: self.x.has_focus(form2), 100):
            self.checks.fail("the configuration window never took the keyboard focus")
        self.clear_clipboard()
        self.key("ctrl+a")
        # From standard input: a command line is for every user to read, and
        # the address may hold a password.
        self.desk.run("xdotool", "type", "--delay", "20", "--file", "-", input=address.encode())
        self.key("ctrl+a", "ctrl+c")
        waiting.poll(self.clipboard, 100)
        self.checks.check("the feed address reads back as typed", self.clipboard() == address)
        self.key("alt+F4")
        waiting.poll(lambda: not self.config_windows(), 100)
        # The window that closes under the key takes its release with it: Alt
        # stays down for the X server, and the next right-click on the bar
        # would be Alt+click, the window manager's.
        self.desk.run("xdotool", "keyup", "alt")
        self.checks.check("alt+F4 closes the configuration window", not self.config_windows())
        return True

    def refresh(self):
        if not self.open_menu():
            return False
        self.key("Down", "Return")  # refresh is the first item
        return True

    def copy_box(self, box):
        """What Ctrl+C copies from a message box: rule, title, rule, text,
        rule, button, rule, one per line."""
        self.clear_clipboard()
        self.desk.run("xdotool", "windowactivate", "--sync", str(box))
        self.key("ctrl+c")
        waiting.poll(self.clipboard, 100)
        return self.clipboard().split("\n")

    # Pixels -------------------------------------------------------------
    def shoot_until_moved(self, area, tries=50):
        """Shoots an area, then again until the second shot differs from the
        first: something in it moves. Returns both shots and how many pixels
        differ (0: nothing moved within the bound)."""
        first = self.x.shot(area)
        second, moved = first, 0
        for _ in range(tries):
            time.sleep(waiting.TRY_SECONDS)
            second = self.x.shot(area)
            moved = second.differing_pixels(first)
            if moved > 0:
                break
        return first, second, moved

    def bar_text_width(self):
        """The width of the text the bar shows now."""
        return self.x.shot(self.geometry()).text_width()
