#!/usr/bin/env python3
"""Started where no X display can be opened, the program says so in one line
that names DISPLAY and exits with code 1, instead of Qt's abort, and within
a few seconds where a display accepts the connection but never answers (a
listener on TCP, and on the abstract unix socket that ":N" reaches first;
libxcb on Linux takes no path to a socket file in DISPLAY, and the files
in /tmp/.X11-unix are the machine's). Its command-line answers need no
display at all: --help and --version print and exit 0, anything else is
refused with the usage and code 2.
    no_display_test.py TIVRANEWS"""
import os
import socket
import subprocess
import sys

BOUND_SECONDS = 10  # the program gives up after 5


def listener(family, address, display):
    """A listener that accepts and never answers, at address(N) for the
    first N from 100 that is free; the socket and display(N)."""
    for number in range(100, 200):
        sock = socket.socket(family)
        try:
            sock.bind(address(number))
        except OSError:
            sock.close()
            continue
        sock.listen()
        return sock, display(number)
    sys.exit(f"no free {family.name} address for a display from 100 to 199")


def run(program, display, *arguments):
    """Exit code, stderr and stdout; no code when the bound ran out."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    if display is not None:
        env["DISPLAY"] = display
    try:
        done = subprocess.run([program, *arguments], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=BOUND_SECONDS)
    except subprocess.TimeoutExpired:
        return None, f"still running after {BOUND_SECONDS} s", ""
    return done.returncode, done.stderr, done.stdout


def main():
    program = sys.argv[1]
    failures = 0
    listeners = [
        listener(socket.AF_INET, lambda n: ("127.0.0.1", 6000 + n), lambda n: f"127.0.0.1:{n}"),
        # The abstract socket that ":N" reaches first.
        listener(socket.AF_UNIX, lambda n: f"\0/tmp/.X11-unix/X{n}", lambda n: f":{n}"),
    ]
    displays = [None, ":4095.0", "/nonexistent/socket:0"] + [shown for _, shown in listeners]
    for display in displays:
        code, err, _ = run(program, display)
        lines = [line for line in err.splitlines() if line.strip()]
        named = display is None or display in err
        if code == 1 and len(lines) == 1 and "DISPLAY" in err and named:
            print(f"ok: DISPLAY {display}: {err.strip()}")
        else:
            print(f"FAIL: DISPLAY {display}: exit code {code}, stderr: {err.strip()}")
            failures += 1
    for sock, _ in listeners:
        sock.close()
    for arguments, wanted_code, stream, text in ((["--help"], 0, "out", "--menu"), (["--version"], 0, "out", "tivranews "),
                                                 (["--bogus"], 2, "err", "Usage:")):
        code, err, out = run(program, None, *arguments)
        said = out if stream == "out" else err
        if code == wanted_code and text in said:
            print(f"ok: {arguments[0]} without a display: code {code}, {said.splitlines()[0]}")
        else:
            print(f"FAIL: {arguments[0]} without a display: exit code {code}, stdout: {out} stderr: {err}")
            failures += 1
    sys.exit(1 if failures else 0)


main()
