#!/usr/bin/env python3
"""Runs a command on a virtual desktop (Xvfb, choosing its own display,
with openbox and a tint2 panel), and takes the desktop down when it ends.
    on_desktop.py COMMAND [ARGUMENTS...]"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deskharness.desktop import Desktop  # noqa: E402


def main():
    # TIVRA_DISPLAY=N asks for display :N; else the X server picks a free one.
    asked = os.environ.get("TIVRA_DISPLAY")
    desk = Desktop.start("openbox", display=f":{asked}" if asked else None)
    try:
        print(f"No X display was set: the ticker runs on the virtual display {desk.display} (Xvfb).")
        print(f"Look at it with e.g. 'DISPLAY={desk.display} import -window root bar.png'; Ctrl+C ends it.",
              flush=True)
        env = dict(os.environ, DISPLAY=desk.display)  # the user's own HOME: their settings
        process = subprocess.Popen(sys.argv[1:], env=env)
        signal.signal(signal.SIGTERM, lambda *_: process.terminate())
        try:
            code = process.wait()
        except KeyboardInterrupt:
            process.terminate()
            code = process.wait()
    finally:
        desk.stop()
    sys.exit(code)


main()
