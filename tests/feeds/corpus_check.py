#!/usr/bin/env python3
"""The one judge of the feed corpus. Runs feedwalk, the refresh's own load
and walk, on every file of a corpus folder and checks it against the folder's
MANIFEST.tsv: the expected result (or one also accepted), within 2 s, exit
code 0 or 1 only, bounded memory, no file left behind in the working
directory, and that neither /etc/passwd (which the files whose name mentions
it point at) nor any network address is ever opened.

    corpus_check.py FEEDWALK FOLDER
"""

import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TIME_LIMIT_S = 2.0
ADDRESS_SPACE_LIMIT = 1 << 30  # a runaway allocation fails instead of swapping
PEAK_RSS_LIMIT_KB = 200 * 1024

failures = []


def fail(name, why):
    failures.append(f"{name}: {why}")
    print(f"FAIL {name}: {why}", flush=True)


def run(argv, cwd, timeout):
    """Runs argv; returns (exit code or -signal, stdout bytes, seconds, peak RSS in KiB, timed out)."""
    with tempfile.TemporaryFile() as out:
        started = time.monotonic()
        # prlimit sets the limit and then becomes the command: same process, same usage.
        process = subprocess.Popen(["prlimit", f"--as={ADDRESS_SPACE_LIMIT}", "--"] + argv, cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        timed_out = threading.Event()

        def kill():
            timed_out.set()
            process.kill()

        timer = threading.Timer(timeout, kill)
        timer.start()
        # wait4, not Popen.wait: it also gives this child's own peak RSS.
        _, status, usage = os.wait4(process.pid, 0)
        timer.cancel()
        timer.join()
        elapsed = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return process.returncode, out.read(), elapsed, usage.ru_maxrss, timed_out.is_set()


def outcome(code, stdout):
    """feedwalk's answer as a manifest result, or a string saying why it is not one."""
    try:
        answer = json.loads(stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        return f"output is not one JSON value ({error}): {stdout[:200]!r}"
    if code == 0 and isinstance(answer, dict) and set(answer) == {"news"}:
        lines = answer["news"]
        if not (isinstance(lines, list) and len(lines) == 2 and all(isinstance(l, str) for l in lines)):
            return f"news is not two lines: {answer!r}"[:300]
        return {"line0": lines[0], "line1": lines[1]}
    if code == 1 and isinstance(answer, dict) and set(answer) == {"error"} and isinstance(answer["error"], str):
        message = answer["error"]
        if message.startswith("No news items were found in the feed"):
            return {"error": "no-items"}
        if message.startswith("Element does not contain a single text node"):
            return {"error": "not-single-text"}
        # The parser's message names the faulty line (EDOMParseError).
        if "\r\nLine: " in message:
            return {"error": "parse"}
        return f"an error that is none of the manifest's: {message[:200]!r}"
    return f"exit code {code} with {answer!r}"[:300]


def accepted(result, expected, also):
    if result == expected or result in also:
        return True
    if "any-error" in also and "error" in result:
        return True
    return "any-lines" in also and "line0" in result


def short(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 160 else text[:160] + "..."


def check_touches_nothing_outside(feedwalk, path, name, workdir, log):
    """Traces a run: /etc/passwd must not be opened, nothing may be connected to."""
    code, _, _, _, timed_out = run(
        ["strace", "-f", "-qq", "-e", "trace=open,openat,connect", "-o", log, feedwalk, path],
        workdir, 30.0)
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            trace = f.read()
    except OSError as error:
        fail(name, f"strace left no trace ({error}; exit code {code})")
        return
    finally:
        if os.path.exists(log):
            os.remove(log)
    if timed_out:
        fail(name, "timed out under strace")
    # Without this the check below would pass for a trace that saw nothing.
    if path not in trace:
        fail(name, "the trace does not show the feed itself being opened")
    if "/etc/passwd" in trace:
        fail(name, "opened /etc/passwd: "
             + "; ".join(l for l in trace.splitlines() if "/etc/passwd" in l)[:300])
    connects = [l for l in trace.splitlines() if re.search(r"\bconnect\(", l)]
    if connects:
        fail(name, "connected: " + "; ".join(connects)[:300])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    feedwalk, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("prlimit", "strace"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (scripts/packages.txt)")

    with open(os.path.join(folder, "MANIFEST.tsv"), encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    if not rows:
        fail("MANIFEST.tsv", "lists no files")
    listed = {row["file"] for row in rows}
    for name in sorted(set(os.listdir(folder)) - listed - {"MANIFEST.tsv"}):
        fail(name, "not in MANIFEST.tsv")

    peaks = []
    with tempfile.TemporaryDirectory() as scratch:
        for row in rows:
            name = row["file"]
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                fail(name, "listed in MANIFEST.tsv but missing")
                continue
            expected = json.loads(row["expected"])
            also = json.loads(row.get("also_accepted") or "[]")
            workdir = os.path.join(scratch, "work")
            os.mkdir(workdir)
            failed_before = len(failures)

            code, stdout, elapsed, peak_kb, timed_out = run([feedwalk, path], workdir, TIME_LIMIT_S)
            peaks.append((peak_kb, name))
            if timed_out:
                fail(name, f"still running after {TIME_LIMIT_S} s")
            elif code not in (0, 1):
                fail(name, f"exit code {code} (a negative code is the signal that ended it)")
            else:
                result = outcome(code, stdout)
                if isinstance(result, str):
                    fail(name, result)
                elif not accepted(result, expected, also):
                    fail(name, f"gave {short(result)}, expected {short(expected)}"
                         + (f" or one of {short(also)}" if also else ""))
            if peak_kb >= PEAK_RSS_LIMIT_KB:
                fail(name, f"peak RSS {peak_kb // 1024} MiB")
            check_touches_nothing_outside(feedwalk, path, name, workdir, os.path.join(scratch, "strace.log"))
            left = os.listdir(workdir)
            if left:
                fail(name, f"left files behind: {left}")
            shutil.rmtree(workdir)
            if len(failures) == failed_before:
                print(f"ok   {name} ({elapsed:.2f} s, {peak_kb // 1024} MiB)", flush=True)

    peaks.sort(reverse=True)
    if peaks:
        print("largest peak RSS: " + ", ".join(f"{name} {kb // 1024} MiB" for kb, name in peaks[:3]))
    print(f"{len(rows)} files, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
