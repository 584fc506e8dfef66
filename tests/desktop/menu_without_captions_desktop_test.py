#!/usr/bin/env python3
"""The menu without its captions on a real desktop: the program started
from a folder without Language1.dat. The menu opens and stays open, its
failure is told once it has closed, and exit still ends the program with
code 0.
    menu_without_captions_desktop_test.py TICKER_EXECUTABLE ARTIFACT_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402

GREY = (128, 128, 128)


def main():
    ticker_path, artifacts = sys.argv[1:3]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.ticker_on("openbox", ticker_path, folder_without_captions, checks) as (desk, ticker):
        steps(desk, ticker, checks, artifacts)
    checks.finish()


def folder_without_captions(desk):
    workdir = f"{desk.home}/no-captions"
    os.makedirs(workdir)
    return workdir


def expect_box(ticker, checks, text):
    """Waits for the error box, checks its text and closes it with Return."""
    h.poll(ticker.box_windows, 150)
    boxes = ticker.box_windows()
    if not boxes:
        checks.fail(f'no error box saying "{text}"')
        return
    lines = ticker.copy_box(boxes[0])
    said = lines[3] if len(lines) > 3 else ""
    checks.check(f'the error box says "{text}" ({said})', said == text)
    ticker.key("Return")
    h.poll(lambda: not ticker.box_windows(), 100)
    checks.check("Return closes the error box", not ticker.box_windows())


def steps(desk, ticker, checks, artifacts):
    x = desk.x
    expect_box(ticker, checks, "Cannot open file Language1.dat.")

    # Holds on purpose: the menu must still be there 1.5 s after it opened,
    # with no error box over it.
    if not ticker.open_menu():
        return
    checks.check("the menu stays open without its captions",
                 h.holds(lambda: ticker.menu_windows() and not ticker.box_windows(), 15))
    menu = ticker.menu()
    if menu:
        m = ticker.geometry(menu)
        shot = x.shot()
        shot.crop(m).save_png(f"{artifacts}/menu-without-captions.png")
        checks.check("the banner is there", shot.pixel(m.x, m.y + 88) == GREY)
        checks.check("the exit icon is there", shot.pixel(m.x + 31, m.y + 73 + 2 + 8) != shot.pixel(m.x + 60, m.y + 73 + 9))

    # Closed, the menu tells its failure, once. (The box adds no full stop
    # after a closing parenthesis.)
    ticker.key("Escape")
    if not h.poll(lambda: not ticker.menu_windows(), 100):
        checks.fail("Escape left the menu open")
    expect_box(ticker, checks, "List index out of bounds (0)")

    # Up from no item reaches exit.
    if not ticker.open_menu():
        return
    ticker.key("Up", "Return")
    ticker.check_exit_code_0()


h.run(main)
