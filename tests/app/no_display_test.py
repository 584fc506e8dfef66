#!/usr/bin/env python3
"""Started where no X display can be opened, the program says so in one line
that names DISPLAY and exits with code 1, instead of Qt's abort, and within
a few seconds where a display accepts the connection but never answers (a
listener on TCP, and on the abstract unix socket that ":N" reaches first;
libxcb on Linux takes no path to a socket file in DISPLAY, and the files
in /tmp/.X11-unix are the machine's).
    no_display_test.py TIVRANEWS"""
import os
import socket
import subprocess
import sys

BOUND_SECONDS = 10  # the program gives up after 5


def tcp_listener():
    """A listener on 127.0.0.1:6000+N that accepts and never answers; N."""
    for number in range(100, 200):
        listener = socket.socket()
        try:
            listener.bind(("127.0.0.1", 6000 + number))
        except OSError:
            listener.close()
            continue
        listener.listen()
        return listener, f"127.0.0.1:{number}"
    sys.exit("no free port from 6100 to 6199")


def abstract_listener():
    """The abstract socket that ":N" reaches first, taken for a free N."""
    for number in range(100, 200):
        listener = socket.socket(socket.AF_UNIX)
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{number}")
        except OSError:
            listener.close()
            continue
        listener.listen()
        return listener, f":{number}"
    sys.exit("no free abstract X socket from 100 to 199")


def run(program, display):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    if display is not None:
        env["DISPLAY"] = display
    try:
        done = subprocess.run([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=BOUND_SECONDS)
    except subprocess.TimeoutExpired:
        return None, f"still running after {BOUND_SECONDS} s"
    return done.returncode, done.stderr


def main():
    program = sys.argv[1]
    failures = 0
    listeners = [tcp_listener(), abstract_listener()]
    displays = [None, ":4095.0", "/nonexistent/socket:0"] + [shown for _, shown in listeners]
    for display in displays:
        code, err = run(program, display)
        lines = [line for line in err.splitlines() if line.strip()]
        named = display is None or display in err
        if code == 1 and len(lines) == 1 and "DISPLAY" in err and named:
            print(f"ok: DISPLAY {display}: {err.strip()}")
        else:
            print(f"FAIL: DISPLAY {display}: exit code {code}, stderr: {err.strip()}")
            failures += 1
    for listener, _ in listeners:
        listener.close()
    sys.exit(1 if failures else 0)


main()
