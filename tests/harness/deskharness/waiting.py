"""Bounded waits for conditions. A condition is a callable; an exception
it raises (a window gone in the meantime) counts as "not yet". Bounds count
tries of at least a tenth of a second each: on a loaded machine a try takes
longer, and the bound stretches with it."""
import time

TRY_SECONDS = 0.1


class Timeout(Exception):
    """A wait ran out of tries; the message says what never happened."""


def _holds_now(condition):
    try:
        return bool(condition())
    except Exception:  # the state it reads went away: not yet
        return False


def poll(condition, tries=50):
    """True once the condition holds, within that many tries."""
    for _ in range(tries):
        if _holds_now(condition):
            return True
        time.sleep(TRY_SECONDS)
    return False


def first(read, tries=50):
    """The first true value read within that many tries, else None."""
    for _ in range(tries):
        try:
            value = read()
        except Exception:  # the state it reads went away: not yet
            value = None
        if value:
            return value
        time.sleep(TRY_SECONDS)
    return None


def wait_until(condition, tries, failure):
    """Like poll, but raises Timeout(failure) when the condition never held;
    failure may be a callable that describes the state at that moment."""
    if not poll(condition, tries):
        raise Timeout(failure() if callable(failure) else failure)


def holds(condition, tries):
    """True when the condition holds on every try for that many tries."""
    for _ in range(tries):
        if not _holds_now(condition):
            return False
        time.sleep(TRY_SECONDS)
    return True


def settled(read, tries, wanted=None):
    """Reads a value until two reads in a row agree (and equal wanted(), when
    given); returns (True, value) or (False, last value)."""
    last = object()
    now = None
    for _ in range(tries):
        try:
            now = read()
        except Exception:
            now = None
        if now is not None and now == last and (wanted is None or now == wanted()):
            return True, now
        last = now
        time.sleep(TRY_SECONDS)
    return False, now
