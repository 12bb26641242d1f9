"""Finding and loading libzqlink and libzq83k, and the C prototypes."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig
import threading
from pathlib import Path
from typing import Iterable, Iterator, Optional

# Capacities from zqlink.h.
MAX_BLOCK = 1015
MAX_SEARCH_UIDS = 1021
MAX_WHERE = 255
UID_TEXT_SIZE = 9

TIMEOUT_COMMAND = 0
TIMEOUT_SEARCH = 1
TIMEOUT_STREAM = 2

TRACE_SENT = 0
TRACE_RECEIVED = 1

STREAM_ASCII = 0
STREAM_FRAMED = 1


class LibraryNotFound(OSError):
    """No usable copy of a native library was found; ``tried`` lists every
    place looked at, with why each was passed over."""

    def __init__(self, name: str, tried: list[str]) -> None:
        self.name = name
        self.tried = list(tried)
        lines = "\n".join(f"  {t}" for t in tried) or "  (nowhere)"
        super().__init__(
            f"cannot load {name}; tried:\n{lines}\n"
            f"Build it (cmake --build build --target {name}) or set "
            f"{_ENV_VARIABLE[name]} to the library file."
        )


class ZqTagRead(ctypes.Structure):
    _fields_ = [
        ("reader", ctypes.c_uint16),
        ("uid", ctypes.c_uint8 * 4),
        ("text", ctypes.c_uint8 * 9),  # raw: ASCII streams may carry any byte
    ]


TRACE_FN = ctypes.CFUNCTYPE(
    None,
    ctypes.c_void_p,
    ctypes.c_int,
    ctypes.POINTER(ctypes.c_uint8),
    ctypes.c_size_t,
    ctypes.c_int64,
)

_ENV_VARIABLE = {"zqlink": "ZQLINK_LIBRARY", "zq83k": "ZQ83K_LIBRARY"}


def _file_names(name: str) -> list[str]:
    if sys.platform == "win32":
        return [f"{name}.dll", f"lib{name}.dll"]
    if sys.platform == "darwin":
        return [f"lib{name}.dylib"]
    return [f"lib{name}.so", f"lib{name}.so.1"]


def _source_tree() -> Optional[Path]:
    # python/zq83k/ inside a checkout: the repository root holds CMakeLists.txt.
    root = Path(__file__).resolve().parent.parent.parent
    return root if (root / "CMakeLists.txt").is_file() and (root / "library").is_dir() else None


def _with_multiarch(folder: Path, names: list[str]) -> list[Path]:
    multiarch = sysconfig.get_config_var("MULTIARCH")
    found = [folder / multiarch / n for n in names] if multiarch else []
    return found + [folder / n for n in names]


def _system_dirs() -> list[Path]:
    dirs: list[Path] = []
    multiarch = sysconfig.get_config_var("MULTIARCH")
    # A virtual environment's own prefix first (cmake --install --prefix
    # into it), then the folders the dynamic linker searches.
    prefixes = [sys.prefix] if sys.prefix != sys.base_prefix else []
    for prefix in dict.fromkeys([*prefixes, "/usr/local", sys.base_prefix, "/usr"]):
        if multiarch:
            dirs.append(Path(prefix) / "lib" / multiarch)
        dirs.append(Path(prefix) / "lib")
        dirs.append(Path(prefix) / "lib64")
    return dirs


def candidates(name: str) -> Iterator[Path]:
    """Where the library is looked for, in order (after the environment
    variable, which, when set, is the only place looked at)."""
    names = _file_names(name)
    seen: set[Path] = set()

    def fresh(paths: Iterable[Path]) -> Iterator[Path]:
        for p in paths:
            if p not in seen:
                seen.add(p)
                yield p

    here = Path(__file__).resolve().parent
    yield from fresh(here / n for n in names)
    # Installed under a prefix (cmake --install): PREFIX/lib/pythonX.Y/
    # site-packages/zq83k has its libraries in PREFIX/lib[/multiarch].
    for folder in here.parents:
        if folder.name in ("lib", "lib64"):
            yield from fresh(_with_multiarch(folder, names))
            break
    if name == "zq83k" and os.environ.get("ZQLINK_LIBRARY"):
        # Both libraries come out of one build: beside libzqlink is the
        # natural place for its sibling.
        yield from fresh(Path(os.environ["ZQLINK_LIBRARY"]).parent / n for n in names)
    root = _source_tree()
    if root is not None:
        for build in ("build", "build-rel", "build-py"):
            yield from fresh(root / build / "library" / n for n in names)
    # find_library runs ldconfig or the compiler: only when it comes to that.
    system = ctypes.util.find_library(name)
    if system:
        yield from fresh([Path(system)])
    for d in _system_dirs():
        yield from fresh(d / n for n in names)


def _asan_runtime_loaded() -> bool:
    try:
        with open("/proc/self/maps", encoding="ascii", errors="replace") as maps:
            return "libasan" in maps.read()
    except OSError:
        return False


def _sanitized(path: Path) -> bool:
    # Loading an AddressSanitizer build into a process that did not start
    # with the sanitizer runtime aborts the whole interpreter; better to pass
    # it over and say why.
    try:
        return b"libasan.so" in path.read_bytes()
    except OSError:
        return False


def _open(path: Path, name: str, stdcall: bool) -> ctypes.CDLL:
    if sys.platform == "win32" and stdcall and ctypes.sizeof(ctypes.c_void_p) == 4:
        return ctypes.WinDLL(str(path))  # type: ignore[attr-defined]
    return ctypes.CDLL(str(path))


def load(name: str, stdcall: bool = False) -> ctypes.CDLL:
    tried: list[str] = []
    variable = _ENV_VARIABLE[name]
    explicit = os.environ.get(variable)
    places = iter([Path(explicit)]) if explicit else candidates(name)
    asan = None
    for path in places:
        where = f"{path} (from {variable})" if explicit else str(path)
        if not path.is_file():
            tried.append(f"{where}: no such file")
            continue
        if sys.platform.startswith("linux"):
            if asan is None:
                asan = _asan_runtime_loaded()
            if not asan and _sanitized(path):
                tried.append(f"{where}: built with AddressSanitizer (preload libasan to use it)")
                continue
        try:
            return _open(path, name, stdcall)
        except OSError as e:
            tried.append(f"{where}: {e}")
    raise LibraryNotFound(name, tried)


_lock = threading.Lock()
_zqlink: Optional[ctypes.CDLL] = None
_zq83k: Optional[ctypes.CDLL] = None


def _prototype(lib: ctypes.CDLL, name: str, restype: object, *argtypes: object) -> None:
    fn = getattr(lib, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)


def zqlink() -> ctypes.CDLL:
    """libzqlink with its prototypes set, loaded on first use."""
    global _zqlink
    with _lock:
        if _zqlink is None:
            _zqlink = _declare_zqlink(load("zqlink"))
        return _zqlink


def zq83k() -> ctypes.CDLL:
    """libzq83k (for the cipher), loaded on first use."""
    global _zq83k
    with _lock:
        if _zq83k is None:
            _zq83k = _declare_zq83k(load("zq83k", stdcall=True))
        return _zq83k


def _declare_zqlink(lib: ctypes.CDLL) -> ctypes.CDLL:
    c_int, c_u8, c_u16, c_u32 = ctypes.c_int, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32
    link = ctypes.c_void_p
    u8p = ctypes.POINTER(ctypes.c_uint8)
    sizep = ctypes.POINTER(ctypes.c_size_t)
    size = ctypes.c_size_t
    _prototype(lib, "zq_strerror", ctypes.c_char_p, c_int)
    _prototype(lib, "zq_last_error_message", ctypes.c_char_p)
    _prototype(lib, "zq_version", ctypes.c_char_p)
    _prototype(lib, "zq_link_open", c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p))
    _prototype(lib, "zq_link_close", None, link)
    _prototype(lib, "zq_link_name", ctypes.c_char_p, link)
    _prototype(lib, "zq_link_set_timeout", c_int, link, c_int, c_u32)
    _prototype(lib, "zq_link_get_timeout", c_int, link, c_int, ctypes.POINTER(c_u32))
    _prototype(lib, "zq_link_set_trace", c_int, link, TRACE_FN, ctypes.c_void_p)
    _prototype(lib, "zq_reader_get_id", c_int, link, c_u16, ctypes.POINTER(c_u16))
    _prototype(lib, "zq_reader_get_version", c_int, link, c_u16, ctypes.POINTER(c_u16))
    for block in ("zq_reader_get_serial", "zq_reader_get_model", "zq_reader_get_params"):
        _prototype(lib, block, c_int, link, c_u16, u8p, size, sizep)
    _prototype(lib, "zq_reader_set_id", c_int, link, c_u16, c_u16)
    _prototype(lib, "zq_reader_set_mode", c_int, link, c_u16, c_int)
    _prototype(lib, "zq_reader_set_interval", c_int, link, c_u16, c_int)
    _prototype(lib, "zq_reader_set_power", c_int, link, c_u16, c_int)
    _prototype(lib, "zq_reader_set_baud", c_int, link, c_u16, ctypes.c_int32)
    _prototype(lib, "zq_reader_buzzer", c_int, link, c_u16, c_u8, c_u8, c_u8)
    _prototype(lib, "zq_reader_led", c_int, link, c_u16, c_u8, c_u8, c_u8, c_u8, c_u8)
    _prototype(lib, "zq_search", c_int, link, c_u16, u8p, size, sizep)
    _prototype(lib, "zq_stream_read", c_int, link, c_int, ctypes.POINTER(ZqTagRead), size, sizep)
    _prototype(lib, "zq_uid_text", c_int, u8p, ctypes.c_char_p)
    _prototype(lib, "zq_uid_format", c_int, ctypes.c_char_p, size, c_int, ctypes.c_char_p, size, sizep)
    _prototype(lib, "zq_uid_parse", c_int, ctypes.c_char_p, size, u8p)
    return lib


def _declare_zq83k(lib: ctypes.CDLL) -> ctypes.CDLL:
    block = ctypes.POINTER(ctypes.c_uint8)
    for name in ("DES", "DES3"):
        _prototype(lib, name, ctypes.c_int32, ctypes.c_int32, block, block, block)
    _prototype(lib, "DES3_CBC", ctypes.c_int32, ctypes.c_int32, block, block, block, block)
    return lib


def text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", errors="replace") if raw else ""

