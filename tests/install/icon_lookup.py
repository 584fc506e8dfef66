#!/usr/bin/env python3
"""Which file of an icon theme a desktop shows for an icon at a size, found as
the freedesktop icon theme specification looks it up, without a display.

    icon_lookup.py ICON SIZE BASE_DIR...

BASE_DIRS are the folders that hold themes (share/icons), searched in order;
the theme is hicolor, and its index.theme is the first one found there. Only a
folder of the theme whose size matches SIZE counts, not the closest one the
lookup falls back to: a 32 px picture offered for every size is what this
catches. Prints the file and its size; exits 1 when none matches.
"""
import configparser
import re
import struct
import sys
from pathlib import Path

THEME = 'hicolor'
EXTENSIONS = ('png', 'svg', 'xpm')


def read_index(bases):
    for base in bases:
        index = Path(base, THEME, 'index.theme')
        if index.is_file():
            parser = configparser.ConfigParser(interpolation=None, strict=False)
            parser.optionxform = str
            parser.read(index, encoding='utf-8')
            return parser
    sys.exit(f'no {THEME}/index.theme under {" ".join(bases)}')


def folder_matches_size(folder, size):
    if int(folder.get('Scale', '1')) != 1:
        return False
    nominal = int(folder['Size'])
    kind = folder.get('Type', 'Threshold')
    if kind == 'Fixed':
        return size == nominal
    if kind == 'Scalable':
        return int(folder.get('MinSize', nominal)) <= size <= int(folder.get('MaxSize', nominal))
    threshold = int(folder.get('Threshold', '2'))
    return nominal - threshold <= size <= nominal + threshold


def pixel_size(path):
    """Width and height of a PNG or XPM picture, None when it is neither."""
    data = path.read_bytes()
    if data[:8] == b'\x89PNG\r\n\x1a\n':
        return struct.unpack('>II', data[16:24])
    values = re.search(rb'"\s*(\d+)\s+(\d+)\s+\d+\s+\d+', data[:4096]) if path.suffix == '.xpm' else None
    return (int(values[1]), int(values[2])) if values else None


def main():
    icon, size, bases = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    index = read_index(bases)
    for name in index['Icon Theme']['Directories'].split(','):
        name = name.strip()
        if not name or name not in index or not folder_matches_size(index[name], size):
            continue
        for base in bases:
            for extension in EXTENSIONS:
                path = Path(base, THEME, name, f'{icon}.{extension}')
                if not path.is_file():
                    continue
                if extension == 'svg':
                    print(f'{path} (scalable)')
                    return 0
                pixels = pixel_size(path)
                print(f'{path} ({pixels[0]}x{pixels[1]})' if pixels else f'{path} (unreadable)')
                return 0 if pixels == (size, size) else 1
    print(f'no {icon} icon of {size} px in {THEME}')
    return 1


if __name__ == '__main__':
    sys.exit(main())
