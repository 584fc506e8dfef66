#!/usr/bin/env python3
"""The bar and its menu under a dark theme and a black high-contrast one, set
the way a user sets them: Qt's qt6ct platform theme with its stock "darker"
colour scheme, then switched while the bar runs to a black scheme of the
test's own, on openbox. Checks: the bar's face is the scheme's button
colour, the line's pixels reach 4.5:1 against it (WCAG relative luminance),
the line keeps scrolling, and the refresh icon keeps a rim that shows on the
menu's fill.
    palette_desktop_test.py TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import collections
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402
from deskharness.web import feed_site  # noqa: E402

FEED = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
<channel>
<title>Local</title>
<item>
<title>WWWWWWWW Harbour budget approved after a long debate WWWWWWWW</title>
<description>MMMMMMMM read on any theme, light or dark MMMMMMMM</description>
<link>http://example.com/1</link>
</item>
</channel>
</rss>
"""

DARKER = "/usr/share/qt6ct/colors/darker.conf"
# Black window and button, white text; the roles in QPalette's order.
HIGH_CONTRAST = ("#ffffffff, #ff000000, #ffffffff, #ffc0c0c0, #ff808080, #ffa0a0a0, #ffffffff, #ffffffff, "
                 "#ffffffff, #ff000000, #ff000000, #ffffffff, #ff00ffff, #ff000000, #ffffff00, #ffff00ff, "
                 "#ff000000, #ff000000, #ff000000, #ffffffff, #ffc0c0c0")
TEXT_CONTRAST = 4.5
RIM_CONTRAST = 3.0


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)))
    return (lb + 0.05) / (la + 0.05)


def hex_rgb(text):
    text = text.strip().lstrip("#")[-6:]
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def scheme_colours(path):
    """Window, button and button text of a qt6ct colour scheme."""
    with open(path) as f:
        line = next(l for l in f if l.startswith("active_colors="))
    roles = [hex_rgb(c) for c in line.split("=", 1)[1].split(",")]
    return {"button": roles[1], "button_text": roles[8], "window": roles[10]}


class Theme:
    """qt6ct's configuration in the desktop's own config folder: a scheme
    chosen there reaches a running program through qt6ct's file watch."""

    def __init__(self, desk):
        self.folder = os.path.join(desk.env["XDG_CONFIG_HOME"], "qt6ct")
        os.makedirs(os.path.join(self.folder, "colors"), exist_ok=True)
        self.high_contrast = os.path.join(self.folder, "colors", "highcontrast.conf")
        with open(self.high_contrast, "w") as f:
            f.write("[ColorScheme]\n")
            for group in ("active", "disabled", "inactive"):
                f.write(f"{group}_colors={HIGH_CONTRAST}\n")

    def choose(self, scheme):
        # Written aside and renamed: the watch never reads half a file.
        path = os.path.join(self.folder, "qt6ct.conf")
        with open(path + ".new", "w") as f:
            f.write(f"[Appearance]\ncolor_scheme_path={scheme}\ncustom_palette=true\nstyle=Fusion\n")
        os.replace(path + ".new", path)


class BarPixels:
    """The bar's inner rows (inside the bevel): its face, the most common
    colour there, and the pixels that differ from it, the ink."""

    def __init__(self, shot):
        self.pixels = [shot.pixel(x, y) for y in range(1, shot.height - 1) for x in range(1, shot.width - 1)]
        self.face = collections.Counter(self.pixels).most_common(1)[0][0]
        self.ink = [p for p in self.pixels if p != self.face]

    def strongest(self):
        return max((contrast(p, self.face) for p in self.ink), default=1.0)

    def share_readable(self):
        """Of the inked pixels, the share at text contrast: the glyphs'
        bodies, not only their smoothed edges."""
        if not self.ink:
            return 0.0
        return sum(contrast(p, self.face) >= TEXT_CONTRAST for p in self.ink) / len(self.ink)


def check_bar(name, desk, ticker, checks, artifacts, colours):
    bar = ticker.geometry()
    wanted = colours["button"]

    def shows_the_line():
        pixels = BarPixels(desk.x.shot(bar))
        return pixels.face == wanted and len(pixels.ink) > 400
    h.poll(shows_the_line, 150)
    first, second, moved = ticker.shoot_until_moved(bar)
    second.save_png(f"{artifacts}/palette-{name}-bar.png")
    pixels = BarPixels(second)
    checks.check(f"{name}: the bar's face is the scheme's button colour {wanted} ({pixels.face})",
                 pixels.face == wanted)
    checks.check(f"{name}: the line shows ({len(pixels.ink)} inked pixels) and moves ({moved} changed)",
                 len(pixels.ink) > 400 and moved > 0)
    strongest = pixels.strongest()
    checks.check(f"{name}: the ink reaches {TEXT_CONTRAST}:1 against the face ({strongest:.2f}:1)",
                 strongest >= TEXT_CONTRAST)
    share = pixels.share_readable()
    checks.check(f"{name}: the glyphs' bodies read ({share:.0%} of the inked pixels at {TEXT_CONTRAST}:1)",
                 share >= 0.3)


def check_menu(name, desk, ticker, checks, artifacts, colours):
    """The refresh icon, black almost to its edges, has a rim just left of
    it that stands out from the menu's fill."""
    if not ticker.open_menu():
        return
    menu = desk.x.geometry(ticker.menu())
    shot = desk.x.shot(menu)
    shot.save_png(f"{artifacts}/palette-{name}-menu.png")
    fill = shot.pixel(menu.w - 4, 2)
    checks.check(f"{name}: the menu's fill is the scheme's window colour {colours['window']} ({fill})",
                 fill == colours["window"])
    rim = [shot.pixel(23, y) for y in range(2, 18)]
    standing_out = sum(contrast(p, fill) >= RIM_CONTRAST for p in rim)
    checks.check(f"{name}: the refresh icon's rim stands out from the fill ({standing_out} of 16 rows)",
                 standing_out >= 12)
    ticker.close_menu()


def main():
    ticker_path, workdir, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    with feed_site(FEED) as (server, _), h.desktop("openbox") as desk:
        theme = Theme(desk)
        theme.choose(DARKER)
        ticker = h.Ticker(desk, checks).start(ticker_path, workdir, env=dict(desk.env, QT_QPA_PLATFORMTHEME="qt6ct"))
        try:
            steps(desk, ticker, checks, artifacts, server, theme)
        finally:
            ticker.stop()
    checks.finish()


def steps(desk, ticker, checks, artifacts, server, theme):
    if not ticker.wait_docked():
        raise h.Timeout("the bar is not docked")
    ticker.set_feed_address(server.url("feed.xml"))
    ticker.refresh()
    h.poll(lambda: server.served("/feed.xml"), 150)
    checks.check("the ticker fetched the feed", server.served("/feed.xml"))
    darker = scheme_colours(DARKER)
    check_bar("darker", desk, ticker, checks, artifacts, darker)
    check_menu("darker", desk, ticker, checks, artifacts, darker)

    # Another scheme while the line scrolls: the line drawn ahead in the
    # old colours gives way to the new ones.
    theme.choose(theme.high_contrast)
    high_contrast = scheme_colours(theme.high_contrast)
    check_bar("high contrast", desk, ticker, checks, artifacts, high_contrast)
    check_menu("high contrast", desk, ticker, checks, artifacts, high_contrast)
    checks.check("the ticker is still running", ticker.alive())


h.run(main)
