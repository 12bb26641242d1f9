"""Tag reads pushed by readers in an active mode."""

from __future__ import annotations

import collections
import ctypes
import time
from dataclasses import dataclass
from typing import TYPE_CHECKING, Deque, Iterator, Optional, Union

from . import _library
from .errors import BadArgument
from .modes import Mode
from .uid import UidFormat, format_uid

if TYPE_CHECKING:
    from .link import Link

# How long one library call may wait for bytes. Short enough that a time-out
# or Ctrl-C is noticed promptly, long enough not to spin.
_POLL_SECONDS = 0.1
_BATCH = 256


@dataclass(frozen=True)
class TagRead:
    """One read: the UID as text (framed streams: 8 upper-case hex digits;
    ASCII streams: the 8 hex digits as received; a record whose UID is not
    hex is skipped; zq_stream_rejected counts it), its 4 bytes, the address of the
    reader that reported it and the wall-clock time it was collected
    (seconds since the epoch)."""

    uid: str
    uid_bytes: bytes
    reader: int
    time: float

    def formatted(self, fmt: Union[UidFormat, int]) -> str:
        """The UID as Tagscope's list shows it under ``fmt`` (an ASCII text
        that is not hex stays as it came)."""
        return format_uid(self.uid, fmt)


class Stream:
    """Iterating yields :class:`TagRead` until ``timeout`` seconds pass
    without a read (``None``: no end) or the caller breaks. :meth:`recv`
    gives one read or ``None``; :meth:`collect` every read for a while."""

    def __init__(self, link: "Link", mode: Mode, timeout: Optional[float]) -> None:
        if mode not in (Mode.ASCII_ACTIVE, Mode.PROTOCOL_ACTIVE):
            raise BadArgument(f"stream: mode must be ASCII_ACTIVE or PROTOCOL_ACTIVE, not {mode!r}")
        if timeout is not None and timeout < 0:
            raise BadArgument(f"stream: time-out {timeout} is negative")
        self.link = link
        self.mode = Mode(mode)
        self.timeout = timeout
        self._kind = (
            _library.STREAM_FRAMED if self.mode == Mode.PROTOCOL_ACTIVE else _library.STREAM_ASCII
        )
        self._buf = (_library.ZqTagRead * _BATCH)()
        self._pending: Deque[TagRead] = collections.deque()
        self._window_ms = 0

    def __iter__(self) -> Iterator[TagRead]:
        while True:
            read = self.recv(self.timeout)
            if read is None:
                return
            yield read

    def recv(self, timeout: Optional[float] = None) -> Optional[TagRead]:
        """The next read, waiting up to ``timeout`` seconds (``None``: until
        one comes); ``None`` when none came in time."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._pending:
            wait = _POLL_SECONDS
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                wait = min(wait, left)
            self._fill(wait)
        return self._pending.popleft()

    def collect(self, seconds: float) -> list[TagRead]:
        """Every read that arrives within ``seconds``."""
        reads: list[TagRead] = []
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            read = self.recv(left)
            if read is None:
                break
            reads.append(read)
        return reads

    def _fill(self, wait: float) -> None:
        lib = self.link._lib
        ms = max(1, min(600000, round(wait * 1000)))
        if ms != self._window_ms:
            self.link.call("stream time-out", lib.zq_link_set_timeout, _library.TIMEOUT_STREAM, ms)
            self._window_ms = ms
        count = ctypes.c_size_t()
        self.link.call(
            "stream read", lib.zq_stream_read, self._kind, self._buf, _BATCH, ctypes.byref(count)
        )
        now = time.time()
        for item in self._buf[: min(count.value, _BATCH)]:
            self._pending.append(
                TagRead(
                    uid=bytes(item.text[:8]).decode("latin-1"),
                    uid_bytes=bytes(item.uid),
                    reader=item.reader,
                    time=now,
                )
            )
