"""Exceptions: one class per libzqlink result code, each carrying the
library's own words for what went wrong."""

from __future__ import annotations

from typing import Optional

from . import _library


class ZQError(Exception):
    """A libzqlink call failed.

    ``code`` is the library's result code (negative; ``None`` for failures
    found before the library was called), ``reason`` the code in words and
    ``detail`` the library's message for this failure (device names, the
    system's words, a reader's STATUS)."""

    code: Optional[int] = None

    def __init__(self, what: str, detail: str = "", reason: str = "", code: Optional[int] = None):
        self.what = what
        self.detail = detail
        self.reason = reason
        if code is not None:
            self.code = code
        super().__init__(f"{what}: {detail or reason}" if (detail or reason) else what)


class BadArgument(ZQError, ValueError):
    """A bad argument: out of range, wrong length, unknown place (ZQ_EARG)."""

    code = -1


class NoSuchPort(ZQError):
    """No such device, or host name not found (ZQ_ENODEV)."""

    code = -2


class PortBusy(ZQError):
    """Another program or link holds the port (ZQ_EBUSY)."""

    code = -3


class PermissionDenied(ZQError):
    """The system refused access to the device (ZQ_EPERM)."""

    code = -4


class NotConnected(ZQError):
    """A TCP link is not connected (still reconnecting, or refused) (ZQ_ENOTCONN)."""

    code = -5


class ConnectionLost(ZQError):
    """The networked reader closed or reset the connection (ZQ_ECONNLOST);
    the link reconnects by itself in later calls."""

    code = -6


class LineHungUp(ZQError):
    """The serial line hung up (ZQ_EHUNGUP); close the link and open it again."""

    code = -7


class NoReply(ZQError):
    """No complete reply within the time-out (ZQ_ENOREPLY)."""

    code = -8


class Refused(ZQError):
    """The reader answered with a STATUS other than 0 (ZQ_EREFUSED)."""

    code = -9


class MalformedReply(ZQError):
    """A reply arrived but failed its checks (ZQ_EMALFORMED)."""

    code = -10


class BufferTooSmall(ZQError):
    """More arrived than the buffer holds (ZQ_ETOOSMALL)."""

    code = -11


class IOFailure(ZQError):
    """Any other failure of the system (ZQ_EIO)."""

    code = -12


class LinkClosed(ZQError, ValueError):
    """The link was used after it was closed."""


_BY_CODE: dict[int, type[ZQError]] = {
    cls.code: cls  # type: ignore[misc]
    for cls in (
        BadArgument,
        NoSuchPort,
        PortBusy,
        PermissionDenied,
        NotConnected,
        ConnectionLost,
        LineHungUp,
        NoReply,
        Refused,
        MalformedReply,
        BufferTooSmall,
        IOFailure,
    )
}


def error_for(code: int, what: str, context: str = "") -> ZQError:
    """The exception for a failed call, with the calling thread's last error
    message; call it right after the failing call, on the same thread. The
    library's message names the place and reader itself; ``context`` stands
    in for it when the library gave none."""
    lib = _library.zqlink()
    detail = _library.text(lib.zq_last_error_message())
    reason = _library.text(lib.zq_strerror(code))
    cls = _BY_CODE.get(code, ZQError)
    if not detail and context:
        what = f"{what} ({context})"
    return cls(what, detail, reason, code)
