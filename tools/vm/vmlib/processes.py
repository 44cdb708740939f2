"""The qemu processes: each ends with the script, however the script ends."""
import ctypes
import os
import signal
import subprocess


# Every qemu this script starts ends when the script does: a stop signal raises
# Stopped through the code that waits for it (whose cleanup ends it), and the
# kernel sends qemu SIGKILL when this process goes away in any other way.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
PR_SET_PDEATHSIG = 1
QEMU_TERM_WAIT_S = 5   # for qemu to leave the terminal as it found it
_LIBC = ctypes.CDLL(None, use_errno=True)
_live = set()


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__("stopped by %s" % signal.Signals(signum).name)
        self.signum = signum


def _raise_stopped(signum, _frame):
    raise Stopped(signum)


def install_stop_handlers():
    for signum in STOP_SIGNALS:
        signal.signal(signum, _raise_stopped)


def spawn(cmd, **kw):
    """Popen for a process that must not outlive this one."""
    parent = os.getpid()

    def die_with_parent():
        _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # the parent was gone before prctl
            os._exit(1)

    proc = subprocess.Popen(cmd, preexec_fn=die_with_parent, **kw)
    _live.add(proc)
    return proc


def stop(proc, gently=False):
    """Ends proc: SIGKILL (a power cut), or with gently SIGTERM first."""
    if proc.poll() is None:
        if gently:
            proc.terminate()
            try:
                proc.wait(QEMU_TERM_WAIT_S)
            except subprocess.TimeoutExpired:
                pass
        proc.kill()
    proc.wait()
    _live.discard(proc)


def stop_all():
    for proc in list(_live):
        stop(proc, gently=True)
