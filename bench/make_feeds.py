#!/usr/bin/env python3
"""Writes the generated feeds of bench/measure_refresh.sh into a folder.

    make_feeds.py FOLDER

  small.xml       two ordinary items: what the bar shows before each measured refresh
  large.xml       10 MB of ordinary items (titles, links, prose descriptions)
  attributes.xml  one item carrying 100,000 attributes (about 1.1 MB)
  items.xml       1,000,000 empty items (about 7 MB)
  long-title.xml  one item whose title is a single 3 MiB word
  long-line.xml   three items whose titles are 9 MB of words each, under
                  libxml2's 10 MB text limit: news lines of 9 MB
  desc-*.xml      one item whose description is hostile HTML just under the
                  10 MB text limit: one element with 40,000 or 900,000
                  attributes, 2.4 million <p>x, 2.4 million <br>, 1.4 million
                  <i></i>

The line the bar shows after small.xml, large.xml and attributes.xml is all
W: wider than the 10 px per byte the bar allows a line before it starts it
again at the right edge, so the bar never stands blank between two passes and
its pixels change on every tick, which is how the ticks are seen. In the
hostile feeds the hostile item is the last, the one the bar shows.
"""
import os
import sys

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0">\n<channel>\n'
        '<title>Generated for measuring</title>\n<link>http://127.0.0.1/</link>\n'
        '<description>Feeds of unusual size</description>\n')
TAIL = '</channel>\n</rss>\n'
PROSE = ("The council met on Tuesday to discuss the harbour budget; after a long debate the members "
         "agreed to fund the new quay, the ferry landing and the repairs to the old sea wall. ")


WIDE_TITLE = "W" * 150


def last_item(name):
    return (f'<item>\n<title>{WIDE_TITLE}</title>\n<link>http://127.0.0.1/{name}</link>\n'
            f'<description>WWWWWWWWWW</description>\n</item>\n')


def write(folder, name, body_parts, named_end=False):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(HEAD)
        for part in body_parts:
            f.write(part)
        if named_end:
            f.write(last_item(name))
        f.write(TAIL)


def ordinary_items(total_bytes):
    written, number = 0, 0
    while written < total_bytes:
        number += 1
        item = (f'<item>\n<title>Headline number {number} of a large feed</title>\n'
                f'<link>http://127.0.0.1/news/{number}</link>\n<description>{PROSE * 2}</description>\n</item>\n')
        written += len(item)
        yield item


def hostile_description(name, html):
    return (f'<item>\n<title>{WIDE_TITLE}</title>\n<link>http://127.0.0.1/{name}</link>\n'
            f'<description><![CDATA[{html}]]></description>\n</item>\n')


def main(folder):
    os.makedirs(folder, exist_ok=True)
    write(folder, "small.xml", ordinary_items(1), named_end=True)
    write(folder, "large.xml", ordinary_items(10 * 1000 * 1000), named_end=True)
    attributes = " ".join(f'a{n}="1"' for n in range(100_000))
    write(folder, "attributes.xml", [f"<item {attributes}>\n<title>{WIDE_TITLE}</title>\n</item>\n"])
    write(folder, "items.xml", ("<item/>" * 1000 for _ in range(1000)))
    write(folder, "long-title.xml", ["<item>\n<title>", "W" * (3 * 1024 * 1024), "</title>\n</item>\n"])
    long_item = f"<item>\n<title>{'WWWW MMMM ' * 900_000}</title>\n<link>l</link>\n<description>d</description>\n</item>\n"
    write(folder, "long-line.xml", [long_item] * 3)
    descriptions = {
        "desc-attributes-40k.xml": "<p" + "".join(f' a{n}=""' for n in range(40_000)) + ">W",
        "desc-attributes-900k.xml": "<p" + "".join(f" a{n}" for n in range(900_000)) + ">W",
        "desc-p.xml": "<p>x" * 2_400_000,
        "desc-br.xml": "<br>" * 2_400_000,
        "desc-i.xml": "<i></i>" * 1_400_000,
    }
    for name, html in descriptions.items():
        write(folder, name, [hostile_description(name, html)])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])
