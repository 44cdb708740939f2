"""Host commands run for the machine: checked, and with their output."""
import subprocess


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def out(cmd, stderr=subprocess.PIPE):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=stderr,
                          text=True).stdout
