"""zq83k: links to 2.4 GHz active RFID tag readers, over libzqlink.

    with zq83k.open("com:1?baud=19200") as link:
        reader = link.reader(1)
        print(reader.version, reader.params)
        for read in link.stream(timeout=5.0):
            print(read.reader, read.uid)
"""

from __future__ import annotations

from . import des
from ._library import LibraryNotFound
from .errors import (
    BadArgument,
    BufferTooSmall,
    ConnectionLost,
    IOFailure,
    LineHungUp,
    LinkClosed,
    MalformedReply,
    NoReply,
    NoSuchPort,
    NotConnected,
    PermissionDenied,
    PortBusy,
    Refused,
    ZQError,
)
from .link import Link, TraceEvent, open
from .modes import Mode
from .reader import Params, Reader, Tag
from .stream import Stream, TagRead
from .uid import UidFormat, format_uid, parse_uid, uid_text

__version__ = "1.2.2.71"


def library_version() -> str:
    """The loaded libzqlink's version, e.g. "1.2.2.71"."""
    from . import _library

    return _library.text(_library.zqlink().zq_version())


__all__ = [
    "BadArgument",
    "BufferTooSmall",
    "ConnectionLost",
    "IOFailure",
    "LibraryNotFound",
    "LineHungUp",
    "Link",
    "LinkClosed",
    "MalformedReply",
    "Mode",
    "NoReply",
    "NoSuchPort",
    "NotConnected",
    "Params",
    "PermissionDenied",
    "PortBusy",
    "Reader",
    "Refused",
    "Stream",
    "Tag",
    "TagRead",
    "TraceEvent",
    "UidFormat",
    "ZQError",
    "des",
    "format_uid",
    "library_version",
    "open",
    "parse_uid",
    "uid_text",
]
