"""A link to one serial line or networked reader."""

from __future__ import annotations

import ctypes
import logging
import threading
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Callable, Optional, TypeVar, Union

from . import _library
from ._checks import _uint
from .errors import BadArgument, LinkClosed, error_for
from .modes import Mode
from .reader import Reader
from .stream import Stream

trace_logger = logging.getLogger("zq83k.trace")
_log = logging.getLogger("zq83k")

T = TypeVar("T")


@dataclass(frozen=True)
class TraceEvent:
    """Bytes that went over a link: a whole frame sent, or a run of bytes
    received. ``time`` is the wall-clock time in seconds since the epoch."""

    link: str
    direction: str  # "sent" or "received"
    data: bytes
    time: float

    def hex(self) -> str:
        """The bytes as the library's own trace writes them: [..] sent, <..> received."""
        body = " ".join(f"{b:02X}" for b in self.data)
        return f"[{body}]" if self.direction == "sent" else f"<{body}>"


TraceHandler = Callable[[TraceEvent], None]


def log_trace(event: TraceEvent) -> None:
    """The handler behind ``trace=True``: one DEBUG record per event on the
    ``zq83k.trace`` logger, the bytes also attached as ``record.data``."""
    trace_logger.debug(
        "%s %s",
        event.link,
        event.hex(),
        extra={"direction": event.direction, "data": event.data, "trace_time": event.time},
    )


class Link:
    """An open line or connection. Use as a context manager, or call
    :meth:`close`. Calls on one link are serialised by a lock, so a link may
    be shared between threads (one call runs at a time); separate links run
    in parallel."""

    def __init__(self, where: str, trace: Union[bool, TraceHandler, None] = False) -> None:
        if not isinstance(where, str):
            raise BadArgument(f"open: the place must be a text, not {type(where).__name__}")
        if "\0" in where:
            # The C side would stop at the NUL and open a different place.
            raise BadArgument(f"open {where!r}: the place contains a NUL character")
        encoded = where.encode("utf-8")
        self._lib = _library.zqlink()
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        self._trace_fn: Any = None
        self._trace_handler: Optional[TraceHandler] = None
        self.where = where
        out = ctypes.c_void_p()
        code = self._lib.zq_link_open(encoded, ctypes.byref(out))
        if code != 0:
            raise error_for(code, f"open {where}")
        self._handle = out.value
        self.name = _library.text(self._lib.zq_link_name(self._handle))
        try:
            self.set_trace(trace)
        except BaseException:
            self.close()
            raise

    # -- lifetime ------------------------------------------------------------

    def close(self) -> None:
        """Closes the line or connection; later calls raise :class:`LinkClosed`."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._lib.zq_link_close(handle)
            self._trace_fn = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Link":
        return self

    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        value: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:
                pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zq83k.Link {self.name or self.where!r} {state}>"

    def call(self, what: str, fn: Callable[..., int], *args: Any, context: str = "") -> None:
        """Runs one library call on this link under its lock and raises the
        matching :class:`ZQError` when it fails."""
        with self._lock:
            if self._handle is None:
                raise LinkClosed(f"{what}: the link to {self.name or self.where} is closed")
            code = fn(self._handle, *args)
            # The message is per thread and must be read before the lock goes.
            if code != 0:
                raise error_for(code, what, context or self.name)

    # -- trace ---------------------------------------------------------------

    def set_trace(self, trace: Union[bool, TraceHandler, None]) -> None:
        """``True`` logs every frame on the ``zq83k.trace`` logger (DEBUG), a
        callable receives a :class:`TraceEvent` for each, ``False``/``None``
        turns the trace off. The callable runs on the thread using the link,
        during the call that moved the bytes; it must not use this link."""
        if trace is True:
            handler: Optional[TraceHandler] = log_trace
        elif trace is False or trace is None:
            handler = None
        elif callable(trace):
            handler = trace
        else:
            raise BadArgument(f"trace: expected True, False or a callable, not {trace!r}")
        fn = _library.TRACE_FN(self._on_trace) if handler is not None else _library.TRACE_FN()
        self.call("set trace", self._lib.zq_link_set_trace, fn, None)
        # The C side holds a pointer into fn: keep it alive while it is set.
        self._trace_fn = fn if handler is not None else None
        self._trace_handler = handler

    def _on_trace(self, _user: Any, direction: int, data: Any, length: int, time_us: int) -> None:
        handler = self._trace_handler
        if handler is None:
            return
        try:
            event = TraceEvent(
                self.name,
                "sent" if direction == _library.TRACE_SENT else "received",
                ctypes.string_at(data, length) if length else b"",
                time_us / 1e6,
            )
            handler(event)
        except Exception:
            # An exception cannot travel back through the C library.
            _log.exception("trace handler failed")

    # -- time-outs -----------------------------------------------------------

    def _get_timeout(self, kind: int) -> float:
        ms = ctypes.c_uint32()
        self.call("get time-out", self._lib.zq_link_get_timeout, kind, ctypes.byref(ms))
        return ms.value / 1000.0

    def _set_timeout(self, kind: int, seconds: float, what: str) -> None:
        ms = round(float(seconds) * 1000)
        if not 1 <= ms <= 600000:
            raise BadArgument(f"{what}: {seconds} s is outside 0.001 .. 600 s")
        self.call(what, self._lib.zq_link_set_timeout, kind, ms)

    @property
    def command_timeout(self) -> float:
        """Seconds to wait for a reader's reply to a command (default 0.05)."""
        return self._get_timeout(_library.TIMEOUT_COMMAND)

    @command_timeout.setter
    def command_timeout(self, seconds: float) -> None:
        self._set_timeout(_library.TIMEOUT_COMMAND, seconds, "command time-out")

    @property
    def search_timeout(self) -> float:
        """Seconds to wait for the reply to a passive search (default 7.5)."""
        return self._get_timeout(_library.TIMEOUT_SEARCH)

    @search_timeout.setter
    def search_timeout(self, seconds: float) -> None:
        self._set_timeout(_library.TIMEOUT_SEARCH, seconds, "search time-out")

    # -- what hangs off a link -------------------------------------------------

    def reader(self, addr: int = 0) -> Reader:
        """The reader at ``addr`` (0..65535; 0 is answered by any reader)."""
        return Reader(self, _uint(addr, 16, "reader address"))

    def stream(
        self, mode: Mode = Mode.PROTOCOL_ACTIVE, timeout: Optional[float] = 5.0
    ) -> Stream:
        """The tag reads that readers in an active mode push onto this link.
        Iterating ends after ``timeout`` seconds without a read (never with
        ``None``) or when the caller breaks."""
        return Stream(self, mode, timeout)


def open(where: str, trace: Union[bool, TraceHandler, None] = False) -> Link:  # noqa: A001
    """Opens a link: ``com:N[?baud=R]``, ``serial:PATH[?baud=R]`` or
    ``tcp:HOST[:PORT][?connect_timeout=MS]``."""
    return Link(where, trace)
