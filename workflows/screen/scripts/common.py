"""What the screen workflow's scripts share: the error of an input that
cannot be used, and the process's file mode mask."""
import os


class InputError(Exception):
    """A panel, genome list or shard that cannot be used; the text says why."""


def current_umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask
