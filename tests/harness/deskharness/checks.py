"""The checks of one test run: each prints ok or FAIL, and the run ends
with exit code 1 when any failed."""
import sys


class Checks:
    def __init__(self):
        self.failures = 0

    def fail(self, what):
        print(f"FAIL: {what}", flush=True)
        self.failures += 1

    def passed(self, what):
        print(f"ok: {what}", flush=True)

    def check(self, what, holds):
        if holds:
            self.passed(what)
        else:
            self.fail(what)
        return bool(holds)

    @staticmethod
    def note(what):
        print(f"note: {what}", flush=True)

    def finish(self):
        if self.failures:
            print(f"{self.failures} check(s) failed", flush=True)
            sys.exit(1)
        print("all checks passed", flush=True)
        sys.exit(0)
