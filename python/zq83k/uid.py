"""UID texts as every program of the kit writes them: the library's
``zq_uid_*`` functions, so that a UID printed here matches Tagscope's list
and ``zqctl --format`` character for character."""

from __future__ import annotations

import ctypes
import enum
from typing import Union

from . import _library
from .errors import BadArgument, error_for


class UidFormat(enum.IntEnum):
    """The four ways Tagscope's tag list shows a UID (its pop-up menu)."""

    HEX = 1  #: the pairs of hex digits last first: "0A1B2C3D" -> "3D2C1B0A"
    HEX_REVERSED = 2  #: the text as read
    DEC = 3  #: HEX as one number, 10 decimal digits
    DEC_REVERSED = 4  #: the text as read as one number, 10 decimal digits


def _raw(text: Union[str, bytes], what: str) -> bytes:
    if isinstance(text, bytes):
        return text
    if isinstance(text, str):
        # One character per byte, as the library's texts are (ASCII records
        # may carry any byte, decoded as latin-1 by Stream).
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError:
            raise BadArgument(f"{what}: {text!r} holds a character that is no byte") from None
    raise BadArgument(f"{what}: a UID text must be str or bytes, not {type(text).__name__}")


def uid_text(uid: bytes) -> str:
    """The 8 upper-case hex digits of a UID's 4 bytes, in the order given."""
    if not isinstance(uid, (bytes, bytearray)) or len(uid) != 4:
        raise BadArgument(f"uid text: {uid!r} is not 4 bytes")
    text = ctypes.create_string_buffer(_library.UID_TEXT_SIZE)
    code = _library.zqlink().zq_uid_text((ctypes.c_uint8 * 4)(*uid), text)
    if code != 0:
        raise error_for(code, "uid text")
    return text.value.decode("ascii")


def format_uid(text: Union[str, bytes], fmt: Union[UidFormat, int]) -> str:
    """``text`` (a UID as read: :attr:`TagRead.uid`, :attr:`Tag.uid`) in one
    of the four formats. A text that is not 1 to 8 hex digits has no number:
    the decimal formats give it back unchanged."""
    raw = _raw(text, "format uid")
    if isinstance(fmt, bool) or not isinstance(fmt, int) or fmt not in UidFormat._value2member_map_:
        raise BadArgument(f"format uid: {fmt!r} is not a UidFormat")
    out = ctypes.create_string_buffer(max(len(raw), 10) + 1)
    written = ctypes.c_size_t()
    code = _library.zqlink().zq_uid_format(
        raw, len(raw), int(fmt), out, len(out), ctypes.byref(written)
    )
    if code != 0:
        raise error_for(code, "format uid")
    return out.raw[: written.value].decode("latin-1")


def parse_uid(text: Union[str, bytes]) -> bytes:
    """A UID typed as exactly 8 hex digits (either case) -> its 4 bytes."""
    raw = _raw(text, "parse uid")
    uid = (ctypes.c_uint8 * 4)()
    code = _library.zqlink().zq_uid_parse(raw, len(raw), uid)
    if code != 0:
        raise BadArgument("parse uid", f"{text!r}: a UID is 8 hex digits")
    return bytes(uid)
