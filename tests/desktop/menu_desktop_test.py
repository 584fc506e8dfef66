#!/usr/bin/env python3
"""The owner-drawn menu on a real desktop: reach the language submenu with
the keyboard, switch to English, open it again; the texts change, the
widths don't (the default font's captions of both languages fit the stored
sizes), and the language mark moves to the English item.
    menu_desktop_test.py TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402

BLACK = (0, 0, 0)
ITEM_ROWS = 19
MENU_SHOT = h.Rect(650, 760, 700, 300)


def main():
    ticker_path, workdir, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with h.ticker_on("openbox", ticker_path, workdir, checks) as (desk, ticker):
        steps(desk, ticker, checks, artifacts)
    checks.finish()


def wait_popups(ticker, count):
    """Waits until the given number of popups are open and all drawn."""
    if not h.poll(lambda: len(ticker.menu_windows()) >= count, 100):
        print(f"only {len(ticker.menu_windows())} of {count} popups opened", flush=True)
        return False
    for w in ticker.menu_windows():
        if not ticker.wait_painted(w):
            print(f"popup {w} never finished drawing", flush=True)
            return False
    return True


def open_language_menu(ticker):
    """Opens the language submenu from the keyboard; the geometry of each
    open popup, from the left."""
    bar = ticker.geometry()
    ticker.click_for_menu(700, bar.y + 9)
    if wait_popups(ticker, 1):
        ticker.key("Down", "Down", "Right")
    if wait_popups(ticker, 2):
        ticker.key("Down", "Right")
    wait_popups(ticker, 3)
    return sorted((ticker.geometry(w) for w in ticker.menu_windows()), key=lambda r: r.x)


def mark_column(shot, submenu, row):
    """The colour of the language box's left edge on that row."""
    return shot.pixel(submenu.x + 2, submenu.y + ITEM_ROWS * row + 9)


def steps(desk, ticker, checks, artifacts):
    x = desk.x
    before = open_language_menu(ticker)
    italian = x.shot()
    italian.crop(MENU_SHOT).save_png(f"{artifacts}/menu-italian.png")
    checks.check("three popups open from the keyboard", len(before) == 3)
    if len(before) == 3:
        checks.check("Italian is marked", mark_column(italian, before[2], 0) == BLACK)
        checks.check("English is not marked", mark_column(italian, before[2], 1) != BLACK)

    ticker.key("Down", "Return")  # english
    if not h.poll(lambda: not ticker.menu_windows(), 100):
        checks.fail("choosing English left the menu open")
    after = open_language_menu(ticker)
    english = x.shot()
    english.crop(MENU_SHOT).save_png(f"{artifacts}/menu-english.png")
    if len(after) == 3:
        checks.check("English is marked", mark_column(english, after[2], 1) == BLACK)
        checks.check("Italian is no longer marked", mark_column(english, after[2], 0) != BLACK)
    else:
        checks.fail(f"three popups open again ({len(after)})")

    # Same popups, same sizes: only the texts changed.
    checks.check("a language switch keeps every popup's size",
                 [r.size() for r in before] == [r.size() for r in after])
    if after:
        top = after[0]
        texts = h.Rect(top.x + 45, top.y, top.w - 45, top.h)
        difference = italian.crop(texts).differing_pixels(english.crop(texts))
        checks.check(f"the top-level texts changed ({difference} pixels)", difference > 100)
    ticker.key("Escape", "Escape", "Escape")


h.run(main)
