"""Waiting on a condition by name, with a diagnosis when it does not come."""
import time

# A hang guard only: generous enough for a machine busy with other work.
DEFAULT_TIMEOUT = 60.0


def wait_for(condition, what, timeout=DEFAULT_TIMEOUT, diagnosis=None, poll=0.05, quiet=False):
    """Polls until condition() is true and returns its value. On a timeout raises an
    AssertionError naming `what` (a text, or a function giving one) and what `diagnosis()` says
    was seen; quiet, returns None instead."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            break
        time.sleep(poll)
    if quiet:
        return None
    message = f"timed out after {timeout:g} s waiting for {what() if callable(what) else what}"
    if diagnosis is not None:
        message += f"; {diagnosis()}"
    raise AssertionError(message)
