"""python -m zq83k: quick checks of a reader from the command line.

The JSON lines (--json) have the shapes zqctl --json prints for the same
commands, so scripts can read either.
"""

from __future__ import annotations

import argparse
import json
import logging
import sys
import time
from typing import Any, NoReturn, Optional, Sequence, TextIO

from . import _library
from .errors import (
    ConnectionLost,
    LineHungUp,
    MalformedReply,
    NoReply,
    NoSuchPort,
    NotConnected,
    PermissionDenied,
    PortBusy,
    Refused,
    ZQError,
)
from .link import Link
from .modes import Mode
from .reader import printable

PROG = "zq83k"

# Exit codes as zqctl's.
EXIT_USAGE = 1
EXIT_OPEN = 2
EXIT_NO_REPLY = 3
EXIT_REFUSED = 4
EXIT_MALFORMED = 5
EXIT_OTHER = 6


class Report:
    """Ordered fields printed either as one JSON object or as labelled lines."""

    def __init__(self) -> None:
        self.fields: list[tuple[str, str, Any, str]] = []

    def add(self, key: str, label: str, value: Any, text: str = "") -> "Report":
        self.fields.append((key, label, value, text))
        return self

    def json(self) -> str:
        return json.dumps({k: v for k, _, v, _ in self.fields}, separators=(",", ":"))

    def text(self) -> str:
        width = max((len(label) for _, label, _, _ in self.fields), default=0)
        out = []
        for _, label, value, shown in self.fields:
            if not label:
                continue
            if isinstance(value, list) and not shown:
                out.append(f"{label}:\n" + "".join(f"  {item}\n" for item in value))
                continue
            out.append(f"{label}:{' ' * (width - len(label) + 1)}{shown or value}\n")
        return "".join(out)

    def print(self, out: TextIO, as_json: bool) -> None:
        out.write(self.json() + "\n" if as_json else self.text())
        out.flush()


class Usage(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise Usage(message)


def _parser() -> argparse.ArgumentParser:
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("place", help="com:N[?baud=R], serial:PATH[?baud=R] or tcp:HOST[:PORT]")
    common.add_argument("--reader", type=int, metavar="ADDR", help="reader address")
    common.add_argument("--json", action="store_true", help="one JSON object per line")
    common.add_argument("--trace", action="store_true", help="hex dump of every frame on stderr")

    parser = _Parser(prog=f"python -m {PROG}", description="Quick checks of tag readers.")
    sub = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    sub.add_parser("info", parents=[common], help="ID, firmware, serial number, model, parameters")
    sub.add_parser("search", parents=[common], help="tags of a reader in passive mode")
    watch = sub.add_parser(
        "watch", parents=[common], help="tags pushed in an active mode, until N reads or S seconds"
    )
    watch.add_argument("--mode", type=int, choices=[0, 1], default=1, help="0 ASCII, 1 protocol")
    watch.add_argument("--count", type=int, metavar="N", help="stop after N reads")
    watch.add_argument("--duration", type=float, metavar="S", help="stop after S seconds")
    return parser


def _tcp_host_port(place: str) -> Optional[tuple[str, int]]:
    if not place.startswith("tcp:"):
        return None
    host, _, port = place[4:].split("?", 1)[0].partition(":")
    return host, int(port) if port.isdigit() else 6000


def run_info(link: Link, args: argparse.Namespace, out: TextIO) -> None:
    addr = 0 if args.reader is None else args.reader
    reader = link.reader(addr)
    reader_id, version = reader.id, reader.version
    serial, model, params = reader.serial, reader.model, reader.params
    report = Report()
    report.add("reader", "reader address", addr)
    report.add("reader_id", "reader ID", reader_id)
    report.add("firmware", "firmware version", version, f"{version} (0x{version:04X})")
    report.add("serial", "serial number", serial)
    report.add("model", "model", model)
    if params.mode is not None:
        name = Mode(params.mode).label if params.mode in Mode._value2member_map_ else "unknown"
        report.add("mode", "work mode", int(params.mode), f"{int(params.mode)} ({name})")
        report.add("mode_name", "", name)
    if params.interval is not None:
        report.add("interval", "reading interval", params.interval)
    if params.power is not None:
        report.add("power", "RF power", params.power)
    raw = params.raw
    report.add("params", "parameter block", raw.hex().upper(), raw.hex(" ").upper() or "(empty)")
    report.print(out, args.json)


def run_search(link: Link, args: argparse.Namespace, out: TextIO) -> None:
    addr = 1 if args.reader is None else args.reader
    tags = link.reader(addr).search()
    report = Report()
    network = _tcp_host_port(args.place)
    if network is not None and args.reader is None:
        report.add("host", "reader at", network[0]).add("tcp_port", "TCP port", network[1])
    else:
        report.add("reader", "reader address", addr)
    uids = [t.uid for t in tags]
    report.add("count", "tags", len(uids)).add("tags", "UIDs" if uids else "", uids)
    report.print(out, args.json)


def run_watch(link: Link, args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    mode = Mode(args.mode)
    reads, seen, errors = 0, set(), 0
    start = time.monotonic()
    stream = link.stream(mode=mode, timeout=None)
    failure: Optional[ZQError] = None
    try:
        while args.count is None or reads < args.count:
            wait = None
            if args.duration is not None:
                wait = args.duration - (time.monotonic() - start)
                if wait <= 0:
                    break
            try:
                read = stream.recv(wait)
            except (ConnectionLost, NotConnected, LineHungUp) as e:
                errors += 1
                failure = e
                break
            if read is None:
                break
            uid = read.uid
            if mode == Mode.ASCII_ACTIVE:
                uid = printable(uid.encode("latin-1"))
            if args.json:
                out.write(json.dumps({"reader": read.reader, "uid": uid}, separators=(",", ":")))
                out.write("\n")
            else:
                out.write(f"reader {read.reader}: {uid}\n")
            out.flush()
            reads += 1
            seen.add(uid)
    except KeyboardInterrupt:
        pass
    err.write(f"{reads} reads, {len(seen)} distinct tags, {errors} errors\n")
    err.flush()
    if failure is not None:
        raise failure
    if args.count is not None and reads < args.count:
        err.write(f"{PROG}: watch for {args.count} reads: only {reads} within {args.duration} s\n")
        return EXIT_NO_REPLY
    return 0


def _exit_code(e: ZQError) -> int:
    if isinstance(e, (NoSuchPort, PortBusy, PermissionDenied, NotConnected)):
        return EXIT_OPEN
    if isinstance(e, NoReply):
        return EXIT_NO_REPLY
    if isinstance(e, Refused):
        return EXIT_REFUSED
    if isinstance(e, MalformedReply):
        return EXIT_MALFORMED
    return EXIT_OTHER


def main(argv: Optional[Sequence[str]] = None) -> int:
    out, err = sys.stdout, sys.stderr
    try:
        args = _parser().parse_args(argv)
    except Usage as e:
        err.write(f"{PROG}: {e} (see --help)\n")
        return EXIT_USAGE
    if args.trace:
        handler = logging.StreamHandler(err)
        handler.setFormatter(logging.Formatter("%(message)s"))
        trace = logging.getLogger("zq83k.trace")
        trace.addHandler(handler)
        trace.setLevel(logging.DEBUG)
    try:
        with Link(args.place, trace=args.trace) as link:
            if args.command == "info":
                run_info(link, args, out)
            elif args.command == "search":
                run_search(link, args, out)
            else:
                return run_watch(link, args, out, err)
    except ZQError as e:
        err.write(f"{PROG}: {e}\n")
        return _exit_code(e)
    except _library.LibraryNotFound as e:
        err.write(f"{PROG}: {e}\n")
        return EXIT_OTHER
    return 0


if __name__ == "__main__":
    sys.exit(main())
