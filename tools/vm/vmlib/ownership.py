"""What the script made in a run directory: it removes and replaces only that,
and never an image or file it did not make (a user's image kept beside its
runs, as `vm shell --data` invites)."""
import os
import shutil

from .failure import Failure

MADE = ".made-by-vm"  # in each run directory: one name per line


def made(directory):
    try:
        with open(os.path.join(directory, MADE)) as f:
            return {line.strip() for line in f if line.strip()}
    except FileNotFoundError:
        return set()


def claim(path):
    """path, just made by this script, is its own from now on."""
    directory, name = os.path.split(path)
    if name not in made(directory):
        with open(os.path.join(directory, MADE), "a") as f:
            f.write(name + "\n")


def clear(directory, keep=()):
    """directory (created if missing) without what earlier runs made there,
    except the paths in keep. Returns the names left: not the script's."""
    os.makedirs(directory, exist_ok=True)
    keep = {os.path.abspath(p) for p in keep}
    mine = made(directory)
    for name in sorted(mine):
        path = os.path.join(directory, name)
        if os.path.abspath(path) in keep:
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
    with open(os.path.join(directory, MADE), "w") as f:
        f.write("".join(n + "\n" for n in sorted(mine)
                        if os.path.abspath(os.path.join(directory, n)) in keep))
    return {n for n in os.listdir(directory) if n != MADE} - made(directory)


def claim_new(directory, foreign):
    """Everything in directory but the foreign names is this run's."""
    if os.path.isdir(directory):
        for name in sorted(set(os.listdir(directory)) - set(foreign) - {MADE}):
            claim(os.path.join(directory, name))


def refuse_foreign(path):
    """Raises Failure when path exists and the script did not make it."""
    directory, name = os.path.split(path)
    if os.path.lexists(path) and name not in made(directory):
        raise Failure("%s was not made by this script: it is neither used nor replaced (move "
                      "it away or name another file; runs before the script kept a record of "
                      "its own files left none: remove %s once)" % (
                          path, os.path.dirname(directory)))
