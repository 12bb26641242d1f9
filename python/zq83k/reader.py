"""One reader on a link, by address."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Optional, Union

from . import _library
from ._checks import _int32, _uint
from .modes import Mode
from .uid import UidFormat, format_uid, uid_text

if TYPE_CHECKING:
    from .link import Link


@dataclass(frozen=True)
class Params:
    """A reader's parameter block. Only bytes 0 (work mode), 5 (reading
    interval, in 100 ms) and 7 (RF power) have a known meaning; a field the
    block is too short to hold is ``None``. ``raw`` is the block as sent."""

    mode: Optional[Union[Mode, int]]
    interval: Optional[int]
    power: Optional[int]
    raw: bytes

    @classmethod
    def from_bytes(cls, raw: bytes) -> "Params":
        mode: Optional[Union[Mode, int]] = None
        if len(raw) > 0:
            mode = Mode(raw[0]) if raw[0] in Mode._value2member_map_ else raw[0]
        return cls(
            mode=mode,
            interval=raw[5] if len(raw) > 5 else None,
            power=raw[7] if len(raw) > 7 else None,
            raw=bytes(raw),
        )


@dataclass(frozen=True)
class Tag:
    """A tag a reader holds: its UID as 8 upper-case hex digits and as the
    4 bytes the reader sent."""

    uid: str
    uid_bytes: bytes
    reader: int

    def formatted(self, fmt: Union[UidFormat, int]) -> str:
        """The UID as Tagscope's list shows it under ``fmt``."""
        return format_uid(self.uid, fmt)


class Reader:
    """The reader at one address on a link. Every property and method is one
    exchange with the reader (nothing is cached) and raises a
    :class:`~zq83k.ZQError` subclass when it fails."""

    def __init__(self, link: "Link", addr: int) -> None:
        self.link = link
        self.addr = addr

    def __repr__(self) -> str:
        return f"<zq83k.Reader {self.addr} on {self.link.name or self.link.where!r}>"

    def _call(self, action: str, fn: Callable[..., int], *args: object) -> None:
        context = f"reader {self.addr} on {self.link.name}"
        self.link.call(action, fn, self.addr, *args, context=context)

    def _word(self, action: str, fn: Callable[..., int]) -> int:
        value = ctypes.c_uint16()
        self._call(action, fn, ctypes.byref(value))
        return value.value

    def _block(self, action: str, fn: Callable[..., int]) -> bytes:
        buf = (ctypes.c_uint8 * _library.MAX_BLOCK)()
        length = ctypes.c_size_t()
        self._call(action, fn, buf, len(buf), ctypes.byref(length))
        return bytes(buf[: min(length.value, len(buf))])

    # -- identity --------------------------------------------------------------

    @property
    def id(self) -> int:
        """The reader's ID (its address on the line)."""
        return self._word("reader ID query", self.link._lib.zq_reader_get_id)

    @property
    def version(self) -> int:
        """Firmware version, e.g. 0x0102."""
        return self._word("firmware version query", self.link._lib.zq_reader_get_version)

    @property
    def serial_bytes(self) -> bytes:
        """The serial number as the reader sent it."""
        return self._block("serial number query", self.link._lib.zq_reader_get_serial)

    @property
    def serial(self) -> str:
        """The serial number in upper-case hex."""
        return self.serial_bytes.hex().upper()

    @property
    def model_bytes(self) -> bytes:
        """The model text as the reader sent it, padding included."""
        return self._block("model query", self.link._lib.zq_reader_get_model)

    @property
    def model(self) -> str:
        """The model text without trailing NULs and blanks; bytes outside
        printable ASCII appear as ``\\xNN``."""
        return printable(self.model_bytes.rstrip(b"\0 "))

    @property
    def params(self) -> Params:
        """The parameter block, decoded."""
        raw = self._block("parameter query", self.link._lib.zq_reader_get_params)
        return Params.from_bytes(raw)

    # -- settings --------------------------------------------------------------

    def set_mode(self, mode: Union[Mode, int]) -> None:
        """Sets the work mode (a :class:`Mode`)."""
        value = _int32(int(mode), "work mode")
        self._call("set work mode", self.link._lib.zq_reader_set_mode, value)

    def set_power(self, power: int) -> None:
        """Sets the RF power, 0..63."""
        self._call("set RF power", self.link._lib.zq_reader_set_power, _int32(power, "RF power"))

    def set_interval(self, interval: int) -> None:
        """Sets the reading interval, 0..255 in units of 100 ms."""
        value = _int32(interval, "reading interval")
        self._call("set reading interval", self.link._lib.zq_reader_set_interval, value)

    def set_id(self, new_id: int) -> None:
        """Gives the reader a new ID; it answers at that address afterwards
        (use ``link.reader(new_id)``)."""
        self._call("set reader ID", self.link._lib.zq_reader_set_id, _uint(new_id, 16, "reader ID"))

    def set_baud(self, baud: int) -> None:
        """Sets the reader's line rate (4800 .. 115200). This link keeps its
        own rate: open the place again at the new one."""
        self._call("set baud rate", self.link._lib.zq_reader_set_baud, _int32(baud, "baud rate"))

    def buzzer(self, b1: int, b2: int, b3: int) -> None:
        """Sounds the buzzer; the three bytes go to the reader unchanged."""
        values = [_uint(b, 8, "buzzer byte") for b in (b1, b2, b3)]
        self._call("buzzer", self.link._lib.zq_reader_buzzer, *values)

    def led(self, b1: int, b2: int, b3: int, b4: int, b5: int) -> None:
        """Drives the LEDs; the five bytes go to the reader unchanged."""
        values = [_uint(b, 8, "LED byte") for b in (b1, b2, b3, b4, b5)]
        self._call("led", self.link._lib.zq_reader_led, *values)

    # -- tags ------------------------------------------------------------------

    def search(self) -> list[Tag]:
        """The tags a reader in passive mode holds (waits up to the link's
        search time-out)."""
        buf = (ctypes.c_uint8 * (4 * _library.MAX_SEARCH_UIDS))()
        count = ctypes.c_size_t()
        lib = self.link._lib
        self._call("tag search", lib.zq_search, buf, _library.MAX_SEARCH_UIDS, ctypes.byref(count))
        n = min(count.value, _library.MAX_SEARCH_UIDS)
        raw = bytes(buf[: 4 * n])
        return [
            Tag(uid_text(raw[i : i + 4]), raw[i : i + 4], self.addr) for i in range(0, 4 * n, 4)
        ]


def printable(data: bytes) -> str:
    """Printable ASCII as is, anything else (and the backslash) as ``\\xNN``,
    as zqctl shows reader texts."""
    return "".join(
        chr(b) if 0x20 <= b < 0x7F and b != 0x5C else f"\\x{b:02X}" for b in data
    )
