#!/usr/bin/env python3
"""The bar from the keyboard alone, from anywhere, on openbox + tint2 with a
session bus of the desktop's own: while another window has the keyboard,
`tivranews --menu` opens the bar's menu at its left end with the keyboard in
it, Down, Down, Return opens the about box, Return closes it and the other
window has the keyboard again; with two bars --menu=2 reaches the second;
an error box open on the first desktop, --menu on the second brings it
there, in front with the keyboard (code 1, saying so), and configure
from --menu on the first desktop brings the configuration window left open
on the third;
--menu and the keys for exit end the bar with code 0; afterwards --menu says
that no bar runs. --help and --version answer and open no window; another
argument is refused; without a session bus the bar runs as before and
--menu says why it cannot reach it.
On i3, a few times over with a bar and another window both new: --menu,
configure, Escape gives the keyboard back to the other window (i3 lets Qt
count a new bar active while it has not the keyboard).
    keyboard_desktop_test.py TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR [i3]"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402
from deskharness.ticker import run_program  # noqa: E402
from deskharness.web import DeadPort  # noqa: E402

ABOUT_TITLE = "Information"
I3_ROUNDS = 4


def main():
    ticker_path, workdir, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    if sys.argv[4:] == ["i3"]:
        with h.desktop("i3") as desk:
            for n in range(I3_ROUNDS):
                configure_from_anywhere(desk, ticker_path, workdir, checks, n)
        checks.finish()
        return
    with h.desktop("openbox") as desk:
        command_line(desk, ticker_path, checks)
        ticker = h.Ticker(desk, checks).start(ticker_path, workdir)
        try:
            from_anywhere(desk, ticker, checks, artifacts)
            box_from_another_desktop(desk, ticker, checks, artifacts)
            form_from_another_desktop(desk, ticker, checks)
            second_bar(desk, ticker, ticker_path, workdir, checks)
            exit_from_anywhere(desk, ticker, checks)
        finally:
            ticker.stop()
        without_session_bus(desk, ticker_path, workdir, checks)
    checks.finish()


def one_line(text):
    return len(text.strip().splitlines()) == 1


def command_line(desk, ticker_path, checks):
    """--help and --version print and end at once, opening no window; any
    other argument is refused; --menu with no bar running says so."""
    x = desk.x
    before = set(x.search(visible=True))
    for option, text in (("--help", "--menu"), ("--version", "tivranews ")):
        answer = run_program(desk, ticker_path, option)
        checks.check(f"{option} ends with code 0 and prints {text!r} ({answer.returncode})",
                     answer.returncode == 0 and text in answer.stdout and not answer.stderr)
    checks.check("--help and --version open no window", set(x.search(visible=True)) <= before)
    refused = run_program(desk, ticker_path, "--menu=first")
    checks.check(f"another argument is refused with the usage and code 2 ({refused.returncode})",
                 refused.returncode == 2 and "Usage:" in refused.stderr and not refused.stdout)
    alone = run_program(desk, ticker_path, "--menu")
    checks.check(f"--menu with no bar running: code 1, one line ({alone.returncode}: {alone.stderr.strip()})",
                 alone.returncode == 1 and one_line(alone.stderr))
    checks.check("--menu with no bar running starts none", not x.search(name=h.ticker.BAR_TITLE, visible=True))


def other_window(desk):
    """A window of another program, given the keyboard."""
    x = desk.x
    desk.spawn(["xlogo"], "xlogo.log")
    h.wait_until(lambda: x.search(wm_class="xlogo", visible=True), 100, "the other window never appeared")
    window = x.search(wm_class="xlogo", visible=True)[-1]
    desk.run("xdotool", "windowactivate", "--sync", str(window))
    h.wait_until(lambda: x.focus() == window, 100, "the other window never took the keyboard")
    return window


def menu_from_anywhere(ticker, checks, what, option="--menu"):
    """The option ends with code 0, and ticker's menu opens."""
    answer = ticker.run_again(option)
    checks.check(f"{what}: {option} ends with code 0 ({answer.returncode} {answer.stderr.strip()})",
                 answer.returncode == 0)
    opened = h.poll(ticker.menu, 100) and ticker.wait_painted(ticker.menu())
    checks.check(f"{what}: the menu opens", opened)
    return opened


def from_anywhere(desk, ticker, checks, artifacts):
    x = desk.x
    ticker.wait_docked()
    window = other_window(desk)
    if not menu_from_anywhere(ticker, checks, "another window focused"):
        return
    bar, menu = ticker.geometry(), ticker.geometry(ticker.menu())
    desk.screenshot(f"{artifacts}/keyboard-menu.png")
    checks.check(f"the menu opens at the bar's left end ({menu} over {bar})",
                 menu.x == bar.x and (menu.bottom == bar.y or menu.y == bar.bottom))
    # From the first item: options, about.
    ticker.key("Down", "Down", "Return")

    def about_box():
        found = x.search(pid=ticker.pid, name=ABOUT_TITLE, visible=True)
        return found[0] if found else None
    box = h.poll(about_box, 100) and about_box()
    if not checks.check("Down, Down, Return opens the about box", bool(box)):
        return
    checks.check("the about box has the keyboard", h.poll(lambda: x.has_focus(box), 100))
    ticker.key("Return")
    checks.check("Return closes the about box", h.poll(lambda: not about_box(), 100))
    checks.check("the other window has the keyboard again", h.poll(lambda: x.focus() == window, 100))
    checks.check("the other window keeps it", h.holds(lambda: x.focus() == window, 10))


def box_from_another_desktop(desk, ticker, checks, artifacts):
    """An error box left open on the first desktop; on the second, --menu
    brings the box there, in front with the keyboard, and says so with code
    1; Return closes it."""
    x = desk.x
    dead = DeadPort()
    try:
        ticker.set_feed_address(f"http://127.0.0.1:{dead.port}/feed.xml")
        ticker.refresh()
        if not checks.check("a dead address shows the error box", h.poll(ticker.box_windows, 150)):
            return
        box = ticker.box_windows()[0]
        desk.run("wmctrl", "-s", "1")
        checks.check("the second desktop is shown, the box left on the first",
                     h.poll(lambda: x.current_desktop() == 1 and not x.viewable(box), 100))
        answer = ticker.run_again("--menu")
        checks.check(f"--menu with the box open: code 1, one line ({answer.returncode}: {answer.stderr.strip()})",
                     answer.returncode == 1 and one_line(answer.stderr) and "message box" in answer.stderr)
        checks.check(f"the box comes to the second desktop ({x.numbers(box, '_NET_WM_DESKTOP')})",
                     h.poll(lambda: x.numbers(box, "_NET_WM_DESKTOP") == [1] and x.viewable(box), 100))
        checks.check("the box has the keyboard there", h.poll(lambda: x.has_focus(box), 100))
        checks.check("the second desktop is still shown", x.current_desktop() == 1)
        desk.screenshot(f"{artifacts}/keyboard-box-brought.png")
        ticker.key("Return")
        checks.check("Return closes the box", h.poll(lambda: not ticker.box_windows(), 100))
    finally:
        dead.close()
        desk.run("wmctrl", "-s", "0")
        h.poll(lambda: x.current_desktop() == 0, 100)


def choose_configure(ticker, checks, what):
    """--menu, options, configure: the configuration window, or None."""
    if not menu_from_anywhere(ticker, checks, what):
        return None
    ticker.key("Down", "Right", "Down", "Down", "Return")
    return h.poll(ticker.config_windows, 100) and ticker.config_windows()[0]


def form_from_another_desktop(desk, ticker, checks):
    """The configuration window opened on the third desktop; configure on
    the first brings it there, with the keyboard."""
    x = desk.x
    try:
        desk.run("wmctrl", "-s", "2")
        h.poll(lambda: x.current_desktop() == 2, 100)
        form = choose_configure(ticker, checks, "configure on the third desktop")
        if not checks.check("configure opens the configuration window", bool(form)):
            return
        desk.run("wmctrl", "-s", "0")
        checks.check("the first desktop is shown, the window left on the third",
                     h.poll(lambda: x.current_desktop() == 0 and not x.viewable(form), 100))
        choose_configure(ticker, checks, "configure on the first desktop")
        checks.check(f"the window comes to the first desktop ({x.numbers(form, '_NET_WM_DESKTOP')})",
                     h.poll(lambda: x.numbers(form, "_NET_WM_DESKTOP") == [0] and x.viewable(form), 100))
        checks.check("it has the keyboard there", h.poll(lambda: x.has_focus(form), 100))
        ticker.key("Escape")
        checks.check("Escape closes it", h.poll(lambda: not ticker.config_windows(), 100))
    finally:
        desk.run("wmctrl", "-s", "0")
        h.poll(lambda: x.current_desktop() == 0, 100)


def configure_from_anywhere(desk, ticker_path, workdir, checks, n):
    """A new bar and a new other window: --menu, options, configure; Escape
    closes the configuration window and the other window has the keyboard
    again, not the bar."""
    x = desk.x
    ticker = h.Ticker(desk, checks).start(ticker_path, workdir, log_name=f"ticker-{n}.log")
    try:
        ticker.wait_docked()
        window = other_window(desk)
        form = choose_configure(ticker, checks, f"round {n}")
        if not checks.check(f"round {n}: configure opens the configuration window", bool(form)):
            return
        checks.check(f"round {n}: it has the keyboard", h.poll(lambda: x.has_focus(form), 100))
        ticker.key("Escape")
        checks.check(f"round {n}: Escape closes it", h.poll(lambda: not ticker.config_windows(), 100))
        checks.check(f"round {n}: the other window has the keyboard again",
                     h.poll(lambda: x.focus() == window, 100) and h.holds(lambda: x.focus() == window, 10))
        desk.run("xdotool", "windowkill", str(window))
        h.poll(lambda: not x.search(wm_class="xlogo", visible=True), 100)
    finally:
        ticker.stop()


def second_bar(desk, ticker, ticker_path, workdir, checks):
    """Each of two bars is reached: the first started by --menu, the second
    (above it) by --menu=2; there is no third."""
    second = h.Ticker(desk, checks).start(ticker_path, workdir, log_name="second.log")
    try:
        second.wait_docked()
        for bar, option in ((second, "--menu=2"), (ticker, "--menu")):
            if menu_from_anywhere(bar, checks, "two bars", option):
                menu, at = bar.geometry(bar.menu()), bar.geometry()
                checks.check(f"{option} opens the menu of its own bar ({menu} at {at})",
                             menu.x == at.x and menu.bottom == at.y)
                checks.check(f"{option}: the menu closes on Escape", bar.close_menu())
        third = ticker.run_again("--menu=3")
        checks.check(f"--menu=3 with two bars: code 1, one line ({third.returncode}: {third.stderr.strip()})",
                     third.returncode == 1 and one_line(third.stderr))
    finally:
        second.stop()


def exit_from_anywhere(desk, ticker, checks):
    other_window(desk)
    if menu_from_anywhere(ticker, checks, "to exit"):
        ticker.key("Up", "Return")  # from the first item up to the last: exit
        ticker.check_exit_code_0()
    after = ticker.run_again("--menu")
    checks.check(f"once the bar has ended, --menu says no bar runs ({after.returncode}: {after.stderr.strip()})",
                 after.returncode == 1 and one_line(after.stderr))


def without_session_bus(desk, ticker_path, workdir, checks):
    """No session bus: the bar runs as before, saying nothing of it; --menu
    says in one line why it cannot reach it."""
    with tempfile.TemporaryDirectory() as runtime:  # no bus socket in it
        env = {k: v for k, v in desk.env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["XDG_RUNTIME_DIR"] = runtime
        os.chmod(runtime, 0o700)
        ticker = h.Ticker(desk, checks).start(ticker_path, workdir, env=env, log_name="no-bus.log")
        try:
            ticker.wait_docked()
            checks.check("without a session bus the bar shows no box", h.holds(lambda: not ticker.other_windows(), 10))
            with open(ticker.log) as f:
                said = [line for line in f if "bus" in line.lower()]
            checks.check(f"without a session bus the bar says nothing of it ({said})", not said)
            answer = ticker.run_again("--menu", env=env)
            checks.check(f"without a session bus --menu: code 1, one line ({answer.returncode}: "
                         f"{answer.stderr.strip()})", answer.returncode == 1 and one_line(answer.stderr)
                         and "bus" in answer.stderr)
            checks.check("without a session bus the bar's menu stays closed", not ticker.menu())
        finally:
            ticker.stop()


h.run(main)
