"""Links on different threads run at the same time; one link shared by
threads runs one call at a time."""

from __future__ import annotations

import threading
import time
from typing import Callable

import zq83k
from conftest import TAGS, Sim


def test_two_links_in_two_threads_at_once(start_sim: Callable[..., Sim]) -> None:
    pushing = start_sim("--id", "1,2,3", "--mode", "1", "--tags", ",".join(TAGS), "--interval-ms", "50")
    passive = start_sim("--id", "5", "--tags", "0000000A,0000000B")
    results: dict[str, object] = {}
    errors: list[BaseException] = []
    barrier = threading.Barrier(2)

    def stream_reads() -> None:
        try:
            with zq83k.open(pushing.serial) as link:
                barrier.wait()
                results["reads"] = link.stream().collect(2.0)
        except BaseException as e:  # noqa: BLE001 - shown by the main thread
            errors.append(e)

    def query_reader() -> None:
        try:
            with zq83k.open(passive.tcp) as link:
                # What is checked is two links at once, not the reply time:
                # under a full test run a sanitized readersim can miss the
                # 50 ms default once in the two seconds of queries.
                link.command_timeout = 1.0
                barrier.wait()
                reader = link.reader(5)
                answers = []
                end = time.monotonic() + 2.0
                while time.monotonic() < end:
                    answers.append((reader.id, reader.serial, tuple(t.uid for t in reader.search())))
                results["answers"] = answers
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=stream_reads), threading.Thread(target=query_reader)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not errors, errors
    # Both ran for their 2 s side by side, not one after the other.
    assert time.monotonic() - start < 3.5
    reads = results["reads"]
    assert {r.reader for r in reads} == {1, 2, 3}  # type: ignore[attr-defined]
    answers = results["answers"]
    assert len(answers) > 5  # type: ignore[arg-type]
    assert set(answers) == {(5, "5A51832024000005", ("0000000A", "0000000B"))}  # type: ignore[arg-type]


def test_one_link_shared_by_threads(sim: Sim) -> None:
    errors: list[BaseException] = []
    counts = [0, 0, 0, 0]

    def work(i: int) -> None:
        try:
            reader = link.reader(1 + i % 2)
            for _ in range(15):
                assert reader.id == 1 + i % 2
                counts[i] += 1
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    with zq83k.open(sim.serial) as link:
        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
    assert not errors, errors
    assert counts == [15] * 4
