"""Reader work modes."""

from __future__ import annotations

import enum


class Mode(enum.IntEnum):
    """A reader's work mode (byte 0 of its parameter block)."""

    ASCII_ACTIVE = 0
    PROTOCOL_ACTIVE = 1
    PASSIVE = 2

    @property
    def label(self) -> str:
        """The mode in words, as zqctl prints it."""
        return {0: "ASCII active", 1: "protocol active", 2: "passive"}[int(self)]
