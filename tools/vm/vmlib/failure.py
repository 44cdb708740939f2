"""The failure a check raises: the scenario it ends fails with its message."""


class Failure(Exception):
    pass
