"""Each exception from a real fault: readersim's fault options, a busy port,
a missing device, a refused connection, a killed reader."""

from __future__ import annotations

import os
import socket
import subprocess
import sys
import time
from typing import Callable

import pytest
import zq83k
from conftest import LIBRARY, ROOT, Sim

FAULTS = [
    ("--fault-drop", zq83k.NoReply),
    ("--fault-refuse", zq83k.Refused),
    ("--fault-bcc", zq83k.MalformedReply),
]


@pytest.mark.parametrize("transport", ["pty", "tcp"])
@pytest.mark.parametrize("fault, error", FAULTS, ids=[f[0] for f in FAULTS])
def test_reader_faults_raise_their_exception(
    start_sim: Callable[..., Sim], transport: str, fault: str, error: type
) -> None:
    sim = start_sim(fault, "1")
    with zq83k.open(sim.serial if transport == "pty" else sim.tcp) as link:
        with pytest.raises(error) as caught:
            link.reader(1).version
    e = caught.value
    assert isinstance(e, zq83k.ZQError)
    assert e.code == error.code
    assert e.reason  # zq_strerror's words
    # The library's message names the place and the reader.
    assert str(e) == f"firmware version query: {e.detail}"
    assert "reader 1" in e.detail
    assert link.name in e.detail


def test_refusal_carries_the_readers_status(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--fault-refuse", "1")
    with zq83k.open(sim.serial) as link:
        with pytest.raises(zq83k.Refused) as caught:
            link.reader(1).set_power(10)
    assert "STATUS 0x01" in caught.value.detail


def test_search_without_a_reply_times_out(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--fault-drop", "1")
    with zq83k.open(sim.serial) as link:
        link.search_timeout = 0.3
        with pytest.raises(zq83k.NoReply):
            link.reader(1).search()


def test_busy_port(sim: Sim) -> None:
    with zq83k.open(sim.serial):
        with pytest.raises(zq83k.PortBusy) as caught:
            zq83k.open(sim.serial)
    assert sim.pty in str(caught.value)


def test_busy_port_held_by_another_process(sim: Sim) -> None:
    holder = subprocess.Popen(
        [
            sys.executable,
            "-c",
            "import sys, zq83k; link = zq83k.open(sys.argv[1]); print('open', flush=True); sys.stdin.read()",
            sim.serial,
        ],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        env={**os.environ, "PYTHONPATH": str(ROOT / "python")},
    )
    try:
        assert holder.stdout is not None
        assert holder.stdout.readline() == "open\n"
        with pytest.raises(zq83k.PortBusy):
            zq83k.open(sim.serial)
    finally:
        holder.communicate("")
    with zq83k.open(sim.serial) as link:
        assert link.reader(1).id == 1


@pytest.mark.parametrize(
    "place, env",
    [
        ("serial:/dev/zq83k-no-such-device", {}),
        ("com:7", {"ZQ83K_COM7": "/dev/zq83k-no-such-device"}),
        ("tcp:no-such-host.invalid:6000", {}),
    ],
)
def test_missing_device(place: str, env: dict, monkeypatch: pytest.MonkeyPatch) -> None:
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    with pytest.raises(zq83k.NoSuchPort) as caught:
        zq83k.open(place)
    assert caught.value.detail
    if "/dev/" in place or env:
        assert "/dev/zq83k-no-such-device" in str(caught.value)


def test_refused_tcp_connection() -> None:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    # Nothing listens on the port now.
    with pytest.raises(zq83k.NotConnected):
        zq83k.open(f"tcp:127.0.0.1:{port}?connect_timeout=500")


@pytest.mark.parametrize(
    "place", ["bogus:1", "com:x", "tcp:", "com:1?baud=19200&baud=9600", "x" * 300, "com:1\0tcp:x", b"com:1"]
)
def test_bad_places(place: object) -> None:
    with pytest.raises(zq83k.BadArgument) as caught:
        zq83k.open(place)
    assert isinstance(caught.value, ValueError)


def test_killed_tcp_reader_loses_the_connection(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim()
    with zq83k.open(sim.tcp) as link:
        reader = link.reader(1)
        assert reader.id == 1
        sim.kill()
        with pytest.raises(zq83k.ConnectionLost) as caught:
            reader.id
        assert caught.value.detail or caught.value.reason
        # Nobody to reconnect to: the next call says so at once.
        with pytest.raises(zq83k.NotConnected):
            reader.id


def test_reader_closing_the_connection_instead_of_replying(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--fault-close", "1")
    with zq83k.open(sim.tcp) as link:
        with pytest.raises(zq83k.ConnectionLost):
            link.reader(1).id


def test_tcp_link_comes_back_after_the_reader_restarts(start_sim: Callable[..., Sim]) -> None:
    first = start_sim()
    with zq83k.open(first.tcp) as link:
        assert link.reader(1).id == 1
        first.kill()
        with pytest.raises(zq83k.ConnectionLost):
            link.reader(1).id
        start_sim("--tcp", f"127.0.0.1:{first.tcp_port}", "--id", "4", tcp=False)
        deadline = time.monotonic() + 8
        while True:
            try:
                assert link.reader(0).id == 4
                break
            except zq83k.NotConnected:
                assert time.monotonic() < deadline, "no reconnection"
                time.sleep(0.05)


def test_killed_serial_peer_hangs_up_the_line(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim(tcp=False)
    with zq83k.open(sim.serial) as link:
        assert link.reader(1).id == 1
        sim.kill()
        with pytest.raises(zq83k.LineHungUp):
            link.reader(1).id
        with pytest.raises(zq83k.LineHungUp):
            link.reader(1).id


PERMISSION_PROBE = """
import os, sys, zq83k
if os.getuid() == 0:
    os.setgid(65534); os.setuid(65534)
try:
    zq83k.open(sys.argv[1])
except zq83k.PermissionDenied as e:
    print("PermissionDenied", e)
except Exception as e:
    print(type(e).__name__, e)
"""


def test_permission_denied(sim: Sim) -> None:
    # The pseudo-terminal belongs to this user with mode 0620: another user
    # may not open it. As root, the probe drops to nobody first.
    assert sim.pty is not None
    os.chmod(sim.pty, 0o600)
    probe = subprocess.run(
        [sys.executable, "-c", PERMISSION_PROBE, sim.serial],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": str(ROOT / "python"), "ZQLINK_LIBRARY": str(LIBRARY)},
        timeout=30,
    )
    assert probe.stdout.startswith("PermissionDenied"), probe.stdout + probe.stderr
    assert sim.pty in probe.stdout
