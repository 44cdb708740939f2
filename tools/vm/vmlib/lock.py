"""One run of the script per build root: the machine's files (the initramfs,
the run directories and their disks) are shared by every run that uses it, so a
second run is refused before it touches any of them, in one line naming the run
that holds the lock."""
import fcntl
import os
import sys
import time

from .failure import Failure

LOCK_NAME = "lock"
# A run started by a run that holds the lock (the shell scenario's `vm shell`)
# works under its parent's lock: the variable names the lock file and the pid.
HELD_ENV = "KESTREL_VM_LOCK_HELD"


def holder_text(path):
    try:
        with open(path) as f:
            return f.read().strip() or "a run that has not yet said which"
    except OSError:
        return "a run that has not yet said which"


def take(directory, argv=None):
    """Takes the lock of directory (created if missing) for this process's
    lifetime; returns the open lock file. Raises Failure when another run holds
    it. A child of the holder, told so by HELD_ENV, takes nothing."""
    path = os.path.join(directory, LOCK_NAME)
    held = os.environ.get(HELD_ENV, "")
    if held == "%s %d" % (path, os.getppid()):
        return None
    os.makedirs(directory, exist_ok=True)
    lock = open(path, "a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.close()
        raise Failure("%s is in use by %s; wait for it to end or use another --build-root" % (
            directory, holder_text(path)))
    lock.truncate(0)
    lock.write("pid %d (%s, since %s)\n" % (
        os.getpid(), " ".join(["vm"] + list(sys.argv[1:] if argv is None else argv)),
        time.strftime("%H:%M:%S")))
    lock.flush()
    os.environ[HELD_ENV] = "%s %d" % (path, os.getpid())
    return lock
