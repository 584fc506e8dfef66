#!/usr/bin/env python3
"""The bar's pixels on a real X server: the ticker's pixel tests, run on the
xcb platform of a virtual desktop instead of offscreen. There the bar draws
through its own child window and server-side pixmap, not through Qt.
    x11_pixels_test.py TEST_EXECUTABLE [test arguments...]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402


def main():
    with h.desktop("openbox") as desk:
        code = subprocess.run(sys.argv[1:], env=dict(desk.env, QT_QPA_PLATFORM="xcb")).returncode
    sys.exit(code)


main()
