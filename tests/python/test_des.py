"""zq83k.des over libzq83k's cipher exports."""

from __future__ import annotations

import threading

import pytest
from zq83k import BadArgument, des

KEY = bytes.fromhex("0123456789ABCDEF")
KEY2 = bytes.fromhex("FEDCBA9876543210")


@pytest.mark.parametrize(
    "key, plain, cipher",
    [
        ("0123456789ABCDEF", b"Now is t".hex(), "3FA40E8A984D4815"),
        ("133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"),
        ("0101010101010101", "95F8A5E5DD31D900", "8000000000000000"),
    ],
)
def test_known_answers(key: str, plain: str, cipher: str) -> None:
    k, p, c = bytes.fromhex(key), bytes.fromhex(plain), bytes.fromhex(cipher)
    assert des.encrypt(k, p) == c
    assert des.decrypt(k, c) == p


def test_parity_bits_are_ignored() -> None:
    flipped = bytes(b ^ 1 for b in KEY)
    assert des.encrypt(flipped, b"12345678") == des.encrypt(KEY, b"12345678")


def test_triple_des_with_equal_halves_is_des() -> None:
    block = bytes(range(8))
    assert des.encrypt(KEY + KEY, block) == des.encrypt(KEY, block)
    assert des.decrypt(KEY + KEY, block) == des.decrypt(KEY, block)


def test_triple_des_round_trip_and_cbc() -> None:
    key = KEY + KEY2
    block = b"ZQ83k!!!"
    cipher = des.encrypt(key, block)
    assert cipher != des.encrypt(KEY, block)
    assert des.decrypt(key, cipher) == block
    zero = bytes(8)
    assert des.encrypt(key, block, iv=zero) == cipher
    iv = bytes.fromhex("1122334455667788")
    chained = des.encrypt(key, block, iv=iv)
    assert chained == des.encrypt(key, bytes(a ^ b for a, b in zip(block, iv)))
    assert des.decrypt(key, chained, iv=iv) == block


@pytest.mark.parametrize(
    "call",
    [
        lambda: des.encrypt(KEY[:7], bytes(8)),
        lambda: des.encrypt(KEY * 3, bytes(8)),
        lambda: des.encrypt(KEY, bytes(9)),
        lambda: des.decrypt(KEY, b""),
        lambda: des.encrypt(KEY, bytes(8), iv=bytes(8)),  # CBC needs a 16-byte key
        lambda: des.encrypt(KEY + KEY2, bytes(8), iv=bytes(7)),
        lambda: des.encrypt(KEY, "abcdefgh"),  # type: ignore[arg-type]
        lambda: des.encrypt(None, bytes(8)),  # type: ignore[arg-type]
    ],
)
def test_lengths_and_types_are_checked(call) -> None:
    with pytest.raises(BadArgument) as caught:
        call()
    assert isinstance(caught.value, ValueError)


def test_accepts_any_bytes_like() -> None:
    assert des.encrypt(bytearray(KEY), memoryview(b"Now is t")) == bytes.fromhex("3FA40E8A984D4815")


def test_threads_get_the_same_results() -> None:
    key = KEY + KEY2
    blocks = [bytes([i] * 8) for i in range(64)]
    expected = [des.encrypt(key, b) for b in blocks]
    results: list[list[bytes]] = [[] for _ in range(4)]

    def work(i: int) -> None:
        for _ in range(20):
            results[i].append(b"".join(des.encrypt(key, b) for b in blocks))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == [b"".join(expected)] * 20 for r in results)
