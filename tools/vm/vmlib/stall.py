"""How long the host kept the machine's virtual CPU from running: a busy host
stalls the guest, whose clock runs on meanwhile, so a real-time bound of the
guest's work holds only for the time its CPU could run. The virtual CPU is
qemu's busiest thread; the kernel counts each thread's time spent runnable but
waiting for a CPU (the second field of /proc/PID/task/TID/schedstat, ns)."""
import bisect
import os

NS_PER_S = 1e9


class VcpuWaits:
    """The waiting time of qemu's busiest thread since this object first saw
    that thread, in seconds (0 while it cannot be read: the bounds are then
    those of an idle host; once qemu is gone, the last time read)."""

    def __init__(self, pid):
        self.pid = pid
        self.first = {}  # thread: its waiting time when first seen, ns
        self.last = 0.0

    def __call__(self):
        busiest = None
        try:
            for tid in os.listdir("/proc/%d/task" % self.pid):
                with open("/proc/%d/task/%s/schedstat" % (self.pid, tid)) as f:
                    ran, waited = (int(w) for w in f.read().split()[:2])
                self.first.setdefault(tid, waited)
                if busiest is None or ran > busiest[0]:
                    busiest = (ran, waited - self.first[tid])
        except (OSError, ValueError):
            return self.last
        if busiest:
            self.last = busiest[1] / NS_PER_S
        return self.last


def waited_between(samples, start, end):
    """From samples [(host seconds, vcpu_wait_s)], sorted, the waiting time
    between start and end (host seconds): the samples around the interval, so
    that no wait inside it is missed."""
    if not samples:
        return 0.0
    times = [t for t, _ in samples]
    first = max(bisect.bisect_right(times, start) - 1, 0)
    last = min(bisect.bisect_left(times, end), len(samples) - 1)
    return samples[last][1] - samples[first][1]


def longest_running_gap(arrivals_ns, waits, offset_s):
    """Of the gaps between arrivals (guest CLOCK_MONOTONIC ns; offset_s added
    gives the host's seconds), the one longest while the virtual CPU could
    run: (its index, its length in s, its length less the host's waits)."""
    gaps = [(b - a) / NS_PER_S for a, b in zip(arrivals_ns, arrivals_ns[1:])]
    ran = [g - waited_between(waits, a / NS_PER_S + offset_s, b / NS_PER_S + offset_s)
           for g, a, b in zip(gaps, arrivals_ns, arrivals_ns[1:])]
    k = max(range(len(gaps)), key=ran.__getitem__)
    return k, gaps[k], ran[k]
