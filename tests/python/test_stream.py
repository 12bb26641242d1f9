"""Streams of pushed reads: framed and ASCII, three readers on one line,
time-outs, breaking off, and a reader that goes away."""

from __future__ import annotations

import time
from typing import Callable

import pytest
import zq83k
from conftest import TAGS, Sim

TAG_ARGS = ("--tags", ",".join(TAGS), "--interval-ms", "50")


@pytest.mark.parametrize(
    "mode, sim_mode", [(zq83k.Mode.PROTOCOL_ACTIVE, "1"), (zq83k.Mode.ASCII_ACTIVE, "0")]
)
def test_three_readers_on_one_line(
    start_sim: Callable[..., Sim], mode: zq83k.Mode, sim_mode: str
) -> None:
    sim = start_sim("--id", "1,2,3", "--mode", sim_mode, *TAG_ARGS)
    with zq83k.open(sim.serial) as link:
        before = time.time()
        reads = link.stream(mode=mode).collect(1.5)
        after = time.time()
    assert {r.reader for r in reads} == {1, 2, 3}
    assert {r.uid for r in reads} == set(TAGS)
    for r in reads:
        assert isinstance(r, zq83k.TagRead)
        assert r.uid_bytes == bytes.fromhex(r.uid)
        assert before <= r.time <= after
    # Every reader reports every tag, and each report arrives whole.
    assert {(r.reader, r.uid) for r in reads} == {(n, t) for n in (1, 2, 3) for t in TAGS}


def test_iteration_ends_after_the_time_out_without_reads(sim: Sim) -> None:
    with zq83k.open(sim.serial) as link:
        start = time.monotonic()
        assert list(link.stream(timeout=0.4)) == []
        waited = time.monotonic() - start
    assert 0.4 <= waited < 1.5


def test_time_out_counts_from_the_last_read(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--mode", "1", *TAG_ARGS)
    with zq83k.open(sim.serial) as link:
        start = time.monotonic()
        n = 0
        for _ in link.stream(timeout=0.4):
            n += 1
            if time.monotonic() - start > 1.0:
                break
    # Reads kept coming, so the 0.4 s time-out never ended the loop.
    assert time.monotonic() - start > 1.0
    assert n > 5


def test_breaking_off_leaves_the_link_usable(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--mode", "1", *TAG_ARGS)
    with zq83k.open(sim.serial) as link:
        first = next(iter(link.stream()))
        assert first.uid in TAGS
        again = link.stream(timeout=2).recv(2)
        assert again is not None and again.uid in TAGS


def test_recv_gives_none_when_nothing_comes(sim: Sim) -> None:
    with zq83k.open(sim.tcp) as link:
        start = time.monotonic()
        assert link.stream().recv(0.2) is None
        assert time.monotonic() - start < 1.0


def test_reports_failing_their_checks_are_skipped(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--mode", "1", "--fault-bcc", "0.5", "--fault-garbage", "0.3", *TAG_ARGS)
    with zq83k.open(sim.serial) as link:
        reads = link.stream().collect(1.5)
    assert reads
    assert {r.uid for r in reads} <= set(TAGS)


def test_stream_over_tcp_and_its_reader_killed(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--mode", "1", *TAG_ARGS)
    with zq83k.open(sim.tcp) as link:
        stream = link.stream(timeout=2)
        assert stream.recv(2) is not None
        sim.kill()
        with pytest.raises(zq83k.ConnectionLost):
            for _ in stream:
                pass


def test_stream_of_a_hung_up_line(start_sim: Callable[..., Sim]) -> None:
    sim = start_sim("--mode", "1", *TAG_ARGS, tcp=False)
    with zq83k.open(sim.serial) as link:
        stream = link.stream(timeout=2)
        assert stream.recv(2) is not None
        sim.kill()
        with pytest.raises(zq83k.LineHungUp):
            stream.collect(2)
