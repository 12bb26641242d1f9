"""zq83k.format_uid, parse_uid and uid_text over libzqlink's zq_uid_*: the
same texts as Tagscope's list and zqctl --format."""

from __future__ import annotations

import pytest
from zq83k import BadArgument, UidFormat, format_uid, parse_uid, uid_text
from zq83k.reader import Tag
from zq83k.stream import TagRead


@pytest.mark.parametrize(
    "raw, hex_, hex_reversed, dec, dec_reversed",
    [
        ("0A1B2C3D", "3D2C1B0A", "0A1B2C3D", "1026300682", "0169552957"),
        ("80000000", "00000080", "80000000", "0000000128", "2147483648"),
        ("ABC", "CAB", "ABC", "0000003243", "0000002748"),
        # Not hex: the decimal formats give the text back, every byte of it.
        ("12G45678", "7856G412", "12G45678", "12G45678", "12G45678"),
        ("1\x003", "31\x00", "1\x003", "1\x003", "1\x003"),
        ("\xff" * 12, "\xff" * 8, "\xff" * 12, "\xff" * 12, "\xff" * 12),
        ("", "", "", "", ""),
    ],
)
def test_four_formats(raw: str, hex_: str, hex_reversed: str, dec: str, dec_reversed: str) -> None:
    assert [format_uid(raw, f) for f in UidFormat] == [hex_, hex_reversed, dec, dec_reversed]
    assert format_uid(raw.encode("latin-1"), 3) == dec


def test_reads_and_tags_format_themselves() -> None:
    read = TagRead("0A1B2C3D", bytes.fromhex("0A1B2C3D"), 1, 0.0)
    assert read.formatted(UidFormat.DEC) == "1026300682"
    tag = Tag(uid_text(bytes.fromhex("0a1b2c3d")), bytes.fromhex("0A1B2C3D"), 1)
    assert tag.uid == "0A1B2C3D"
    assert tag.formatted(UidFormat.HEX) == "3D2C1B0A"


@pytest.mark.parametrize(
    "call",
    [
        lambda: format_uid("0A1B2C3D", 0),
        lambda: format_uid("0A1B2C3D", 5),
        lambda: format_uid("0A1B2C3D", True),
        lambda: format_uid("0A1B2C3D", "dec"),
        lambda: format_uid("0A1B2C3\u4e2d", 1),
        lambda: format_uid(12345678, 1),
        lambda: uid_text(b"\x01\x02\x03"),
        lambda: parse_uid("0A1B2C3"),
        lambda: parse_uid("0A1B2C3G"),
        lambda: parse_uid(" 0A1B2C3D"),
    ],
)
def test_bad_arguments_are_refused_in_words(call) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(BadArgument) as caught:
        call()
    assert str(caught.value)


def test_parse_reads_eight_hex_digits() -> None:
    assert parse_uid("a7d966eb") == bytes.fromhex("A7D966EB")
    assert parse_uid(b"0A1B2C3D") == bytes.fromhex("0A1B2C3D")

