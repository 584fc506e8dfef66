#!/usr/bin/env python3
"""The refresh on a real desktop: the feed address typed into the
configuration window, a feed from a local web server scrolling in the bar,
then a dead address and its error box (the connection message and, under
it, the cause), behind which the ticker keeps moving.
    refresh_desktop_test.py TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402
from deskharness.web import DeadPort, feed_site  # noqa: E402

FEED = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
<channel>
<title>Local</title>
<item>
<title>First headline</title>
<description>not shown</description>
<link>http://example.com/1</link>
</item>
<item>
<title>WWWWWWWW Local headline for the desktop check WWWWWWWW</title>
<description>MMMMMMMM scrolling from right to left MMMMMMMM</description>
<link>http://example.com/2</link>
</item>
</channel>
</rss>
"""


def main():
    ticker_path, workdir, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    dead = DeadPort()
    try:
        with feed_site(FEED) as (server, runtime), \
                h.ticker_on("openbox", ticker_path, workdir, checks) as (desk, ticker):
            steps(desk, ticker, checks, artifacts, server, dead.port, runtime)
    finally:
        dead.close()
    checks.finish()


def steps(desk, ticker, checks, artifacts, server, dead_port, runtime):
    def no_feed_file():
        return not os.listdir(runtime)

    if not ticker.wait_docked():
        raise h.Timeout("the bar is not docked")
    bar = ticker.geometry()

    def check_scrolling(name, least_width=None):
        """The ticker moves: a second shot comes to differ from the first,
        and both show text."""
        a, b, moved = ticker.shoot_until_moved(bar)
        a.save_png(f"{artifacts}/{name}-a.png")
        b.save_png(f"{artifacts}/{name}-b.png")
        dark_a, dark_b = a.dark_pixels(), b.dark_pixels()
        checks.check(f"{name}: the line moved ({moved} pixels changed)", moved > 0)
        checks.check(f"{name}: text on both shots ({dark_a} and {dark_b} dark pixels)", dark_a > 20 and dark_b > 20)
        if least_width is not None:
            width = b.text_width()
            checks.check(f"{name}: the text is at least {least_width} pixels wide ({width})", width >= least_width)

    before = desk.x.shot(bar)
    before.save_png(f"{artifacts}/refresh-before.png")
    checks.check("the bar shows no text before the first refresh", before.dark_pixels() == 0)

    # A good feed: its line scrolls.
    ticker.set_feed_address(server.url("feed.xml"))
    ticker.refresh()
    h.poll(lambda: server.served("/feed.xml"), 150)
    checks.check("the ticker fetched the feed", server.served("/feed.xml"))
    # The feed's line shows once more of it is in the bar than "Updating
    # information..." could fill (about 160 pixels); a failed refresh shows
    # its error box instead.
    h.poll(lambda: ticker.bar_text_width() >= 250 or ticker.box_windows(), 300)
    checks.check("no error box after a good refresh", not ticker.box_windows())
    check_scrolling("refresh-feed", 250)
    checks.check("the temporary feed file is gone", no_feed_file())

    # A dead address: the error box, and the ticker carries on behind it.
    ticker.set_feed_address(f"http://127.0.0.1:{dead_port}/feed.xml")
    ticker.refresh()
    h.poll(ticker.box_windows, 150)
    boxes = ticker.box_windows()
    checks.check("a dead address shows the error box, titled tivranews", bool(boxes))
    if boxes:
        copied = ticker.copy_box(boxes[0]) + ["", "", "", ""]
        checks.check("the error box's title is the application title", copied[1] == "tivranews")
        checks.check(f"the error box's first line is the connection message ({copied[3]})",
                     copied[3] == "Unable to connect to the Internet, make sure you are connected!")
        checks.check(f"the error box's second line names the cause ({copied[4]})",
                     copied[4] == "The server could not be reached.")
        desk.screenshot(f"{artifacts}/refresh-error-box.png")
        check_scrolling("refresh-error", 250)
        ticker.key("Return")
        h.poll(lambda: not ticker.box_windows(), 100)
        checks.check("Return closes the error box", not ticker.box_windows())
    checks.check("the temporary feed file is gone after the failure", no_feed_file())
    check_scrolling("refresh-after-error")
    checks.check("the ticker is still running", ticker.alive())


h.run(main)
