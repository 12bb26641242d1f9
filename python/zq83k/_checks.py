"""Argument checks shared by the modules that call the library: a wrong
type or range is a BadArgument in words before anything reaches a reader."""

from __future__ import annotations

from .errors import BadArgument


def _uint(value: int, bits: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadArgument(f"{what}: {value!r} is not an integer")
    if not 0 <= value < (1 << bits):
        raise BadArgument(f"{what}: {value} is out of range 0..{(1 << bits) - 1}")
    return value


def _int32(value: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadArgument(f"{what}: {value!r} is not an integer")
    if not -(1 << 31) <= value < (1 << 31):
        raise BadArgument(f"{what}: {value} is out of range")
    return value
