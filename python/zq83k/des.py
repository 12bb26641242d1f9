"""Single-block DES and two-key triple DES through libzq83k's exports.

An 8-byte key selects DES, a 16-byte key two-key triple DES (K1 = key[0:8],
K2 = key[8:16], K3 = K1); with ``iv`` the block goes through triple DES in
CBC mode (16-byte keys only). Blocks are exactly 8 bytes; chaining a longer
message and padding it are the caller's business: for CBC pass as the next
``iv`` the ciphertext block just produced (encrypting) or consumed
(decrypting).
"""

from __future__ import annotations

import ctypes
from typing import Optional

from . import _library
from .errors import BadArgument

BLOCK_SIZE = 8

_ENCIPHER = 0
_DECIPHER = 1


def _buffer(data: bytes, size: int, what: str) -> "ctypes.Array[ctypes.c_uint8]":
    try:
        view = bytes(data)
    except TypeError:
        raise BadArgument(f"{what}: expected bytes, not {type(data).__name__}") from None
    if isinstance(data, str) or len(view) != size:
        raise BadArgument(f"{what}: expected {size} bytes, got {len(view)}")
    return (ctypes.c_uint8 * size).from_buffer_copy(view)


def _run(mode: int, key: bytes, block: bytes, iv: Optional[bytes]) -> bytes:
    try:
        key_length = len(key)
    except TypeError:
        raise BadArgument(f"key: expected bytes, not {type(key).__name__}") from None
    if iv is None and key_length not in (8, 16):
        raise BadArgument(f"key: expected 8 (DES) or 16 (triple DES) bytes, got {key_length}")
    if iv is not None and key_length != 16:
        raise BadArgument(f"key: CBC takes a 16-byte triple DES key, got {key_length} bytes")
    k = _buffer(key, key_length, "key")
    data = _buffer(block, BLOCK_SIZE, "block")
    out = (ctypes.c_uint8 * BLOCK_SIZE)()
    lib = _library.zq83k()
    if iv is not None:
        lib.DES3_CBC(mode, k, data, out, _buffer(iv, BLOCK_SIZE, "iv"))
    elif key_length == 8:
        lib.DES(mode, k, data, out)
    else:
        lib.DES3(mode, k, data, out)
    return bytes(out)


def encrypt(key: bytes, block: bytes, iv: Optional[bytes] = None) -> bytes:
    """Enciphers one 8-byte block."""
    return _run(_ENCIPHER, key, block, iv)


def decrypt(key: bytes, block: bytes, iv: Optional[bytes] = None) -> bytes:
    """Deciphers one 8-byte block."""
    return _run(_DECIPHER, key, block, iv)
