"""Reader commands over a real pseudo-terminal and loopback TCP."""

from __future__ import annotations

import logging
from typing import Callable

import pytest
import zq83k
from conftest import TAGS, Sim

PARAMS_POWER_30 = bytes.fromhex("02011003000502 1E 20 00 55 AA".replace(" ", ""))


def places(sim: Sim) -> dict[str, str]:
    return {"pty": sim.serial, "tcp": sim.tcp}


# Two readers share the serial line; over TCP readersim is the first alone.
@pytest.mark.parametrize(
    "transport, addr, reader_id, serial",
    [
        ("pty", 0, 1, "5A51832024000001"),
        ("pty", 1, 1, "5A51832024000001"),
        ("pty", 2, 2, "5A51832024000002"),
        ("tcp", 0, 1, "5A51832024000001"),
        ("tcp", 1, 1, "5A51832024000001"),
    ],
)
def test_identity_and_parameters(
    sim: Sim, transport: str, addr: int, reader_id: int, serial: str
) -> None:
    with zq83k.open(places(sim)[transport]) as link:
        reader = link.reader(addr)
        assert reader.id == reader_id
        assert reader.version == 0x0102
        assert reader.serial == serial
        assert reader.serial_bytes == bytes.fromhex(serial)
        assert reader.model == "ZQ83k-R24"
        assert reader.model_bytes.rstrip(b"\0 ") == b"ZQ83k-R24"
        params = reader.params
        assert params == zq83k.Params(zq83k.Mode.PASSIVE, 5, 30, PARAMS_POWER_30)
        assert params.mode is zq83k.Mode.PASSIVE


def test_params_of_short_or_unknown_blocks() -> None:
    assert zq83k.Params.from_bytes(b"") == zq83k.Params(None, None, None, b"")
    short = zq83k.Params.from_bytes(bytes([7, 0, 0, 0, 0, 9]))
    assert (short.mode, short.interval, short.power) == (7, 9, None)


SETTINGS: list[tuple[str, Callable[[zq83k.Reader], None], Callable[[zq83k.Params], object], object]] = [
    ("power", lambda r: r.set_power(20), lambda p: p.power, 20),
    ("interval", lambda r: r.set_interval(9), lambda p: p.interval, 9),
    ("mode", lambda r: r.set_mode(zq83k.Mode.ASCII_ACTIVE), lambda p: p.mode, zq83k.Mode.ASCII_ACTIVE),
]


@pytest.mark.parametrize("name, change, field, expected", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_setting_shows_in_the_parameter_block(
    start_sim: Callable[..., Sim], name: str, change: Callable, field: Callable, expected: object
) -> None:
    # A slow push period keeps the active-mode reader's reports from landing
    # where the next reply is expected.
    sim = start_sim("--interval-ms", "60000")
    with zq83k.open(sim.serial) as link:
        reader = link.reader(1)
        change(reader)
        assert field(reader.params) == expected
        # The other bytes of the block stay as they were.
        assert reader.params.raw[1:5] == PARAMS_POWER_30[1:5]


def test_set_id_moves_the_reader_to_its_new_address(sim: Sim) -> None:
    with zq83k.open(sim.serial) as link:
        link.reader(2).set_id(7)
        assert link.reader(7).id == 7
        assert link.reader(7).serial == "5A51832024000002"
        link.command_timeout = 0.2
        with pytest.raises(zq83k.NoReply):
            link.reader(2).version


def test_baud_buzzer_and_led_are_accepted(sim: Sim) -> None:
    with zq83k.open(sim.serial) as link:
        reader = link.reader(2)
        reader.buzzer(1, 2, 3)
        reader.led(1, 0, 255, 0x10, 3)
        reader.set_baud(57600)


@pytest.mark.parametrize("transport", ["pty", "tcp"])
def test_search_lists_the_tags_in_range(sim: Sim, transport: str) -> None:
    with zq83k.open(places(sim)[transport]) as link:
        tags = link.reader(1).search()
    assert [t.uid for t in tags] == TAGS
    assert [t.uid_bytes for t in tags] == [bytes.fromhex(t) for t in TAGS]
    assert {t.reader for t in tags} == {1}


def test_search_of_many_tags(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--random", "600", "--seed", "3")
    with zq83k.open(sim.serial) as link:
        tags = link.reader(1).search()
    assert len(tags) == 600
    assert len({t.uid for t in tags}) == 600
    assert all(t.uid == t.uid_bytes.hex().upper() for t in tags)


def test_com_port_names_the_device_from_the_environment(
    start_sim: Callable[..., Sim], tmp_path, monkeypatch: pytest.MonkeyPatch
) -> None:
    link_path = tmp_path / "com9"
    sim = start_sim("--link", str(link_path), tcp=False)
    monkeypatch.setenv("ZQ83K_COM9", str(link_path))
    with zq83k.open("com:9?baud=19200") as link:
        assert link.name.startswith("COM9")
        assert str(link_path) in link.name
        assert link.reader(0).id == 1
    assert sim.link == str(link_path)


def test_time_outs_can_be_read_and_set(sim: Sim) -> None:
    with zq83k.open(sim.serial) as link:
        assert link.command_timeout == pytest.approx(0.05)
        assert link.search_timeout == pytest.approx(7.5)
        link.command_timeout = 0.25
        link.search_timeout = 2
        assert link.command_timeout == pytest.approx(0.25)
        assert link.search_timeout == pytest.approx(2.0)
        for bad in (0, 601, -1):
            with pytest.raises(zq83k.BadArgument):
                link.command_timeout = bad


@pytest.mark.parametrize(
    "call",
    [
        lambda link: link.reader(70000),
        lambda link: link.reader(-1),
        lambda link: link.reader(1).buzzer(1, 2, 256),
        lambda link: link.reader(1).led(0, 0, 0, 0, -1),
        lambda link: link.reader(1).set_id(65536),
        lambda link: link.reader(1).set_power(2**40),
        lambda link: link.reader(1).set_power(64),  # refused by the library itself
        lambda link: link.reader(1).set_interval(256),
        lambda link: link.reader(1).set_mode(3),
        lambda link: link.reader(1).set_baud(12345),
        lambda link: link.stream(mode=zq83k.Mode.PASSIVE),
    ],
)
def test_bad_arguments_raise_bad_argument_and_send_nothing(sim: Sim, call: Callable) -> None:
    sent: list[zq83k.TraceEvent] = []
    with zq83k.open(sim.serial, trace=sent.append) as link:
        with pytest.raises(zq83k.BadArgument) as caught:
            call(link)
        assert isinstance(caught.value, ValueError)
        assert not sent
        assert link.reader(1).id == 1  # the link is still fine


def test_a_closed_link_says_so(sim: Sim) -> None:
    link = zq83k.open(sim.serial)
    reader = link.reader(1)
    link.close()
    link.close()
    assert link.closed
    with pytest.raises(zq83k.LinkClosed, match="closed"):
        reader.id
    # Its port is free again.
    with zq83k.open(sim.serial) as again:
        assert again.reader(1).id == 1


def test_trace_true_logs_every_frame(sim: Sim, caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.DEBUG, logger="zq83k.trace")
    with zq83k.open(sim.serial, trace=True) as link:
        link.reader(1).version
    records = [r for r in caplog.records if r.name == "zq83k.trace"]
    sent = [r for r in records if r.direction == "sent"]
    received = [r for r in records if r.direction == "received"]
    assert len(sent) == 1 and received
    assert sent[0].getMessage().startswith(link.name + " [02 ")
    assert sent[0].data[0] == 0x02
    assert all(r.getMessage().startswith(link.name + " <") for r in received)


def test_trace_callable_gets_the_bytes_both_ways(sim: Sim) -> None:
    events: list[zq83k.TraceEvent] = []
    with zq83k.open(sim.tcp, trace=events.append) as link:
        link.reader(1).id
        link.set_trace(False)
        link.reader(1).id
    assert [e.direction for e in events][:1] == ["sent"]
    assert {e.direction for e in events} == {"sent", "received"}
    assert all(e.link == link.name for e in events)
    received = b"".join(e.data for e in events if e.direction == "received")
    assert received.startswith(b"\x02") and received.endswith(b"\x03")
    # Only the first exchange was traced.
    assert sum(e.direction == "sent" for e in events) == 1


def test_a_failing_trace_handler_does_not_break_the_call(
    sim: Sim, caplog: pytest.LogCaptureFixture
) -> None:
    def explode(event: zq83k.TraceEvent) -> None:
        raise RuntimeError("handler bug")

    with zq83k.open(sim.serial, trace=explode) as link:
        assert link.reader(1).id == 1
    assert "trace handler failed" in caplog.text


def test_library_version() -> None:
    assert zq83k.library_version() == "1.2.2.71"
