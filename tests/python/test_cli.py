"""python -m zq83k against readersim, side by side with zqctl --json."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from typing import Callable

import pytest
import zq83k
from conftest import ROOT, TAGS, ZQCTL, Sim

ENV = {**os.environ, "PYTHONPATH": str(ROOT / "python")}


def cli(*args: str, timeout: float = 30) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "zq83k", *args], capture_output=True, text=True, env=ENV, timeout=timeout
    )


def zqctl(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(ZQCTL), *args], capture_output=True, text=True, timeout=30)


def json_lines(text: str) -> list[dict]:
    return [json.loads(line) for line in text.splitlines()]


needs_zqctl = pytest.mark.skipif(not ZQCTL.exists(), reason=f"{ZQCTL} not built")


@needs_zqctl
@pytest.mark.parametrize("reader", ["0", "2"])
def test_info_json_is_zqctls(sim: Sim, reader: str) -> None:
    ours = cli("info", sim.serial, "--json", "--reader", reader)
    assert ours.returncode == 0, ours.stderr
    theirs = zqctl("--device", sim.pty, "info", "--json", "--reader", reader)
    assert theirs.returncode == 0, theirs.stderr
    assert ours.stdout == theirs.stdout
    assert json_lines(ours.stdout)[0]["params"] == "02011003000502" "1E200055AA"


@needs_zqctl
def test_search_json_is_zqctls(sim: Sim) -> None:
    ours = cli("search", sim.serial, "--json", "--reader", "2")
    theirs = zqctl("--device", sim.pty, "search", "--json", "--reader", "2")
    assert ours.returncode == theirs.returncode == 0, ours.stderr + theirs.stderr
    assert ours.stdout == theirs.stdout
    assert json_lines(ours.stdout) == [{"reader": 2, "count": 2, "tags": TAGS}]


@needs_zqctl
def test_search_over_tcp_names_host_and_port_as_zqctl_does(sim: Sim) -> None:
    ours = cli("search", sim.tcp, "--json")
    theirs = zqctl("--net", "127.0.0.1", "--tcp-port", str(sim.tcp_port), "search", "--json")
    assert ours.returncode == theirs.returncode == 0, ours.stderr + theirs.stderr
    assert ours.stdout == theirs.stdout


@needs_zqctl
@pytest.mark.parametrize("mode", ["0", "1"])
def test_watch_json_lines_and_summary_are_zqctls(start_sim: Callable[..., Sim], mode: str) -> None:
    sim = start_sim("--id", "1,2", "--mode", mode, "--tags", ",".join(TAGS), "--interval-ms", "50")
    args = ("watch", "--mode", mode, "--count", "6", "--duration", "15", "--json")
    ours = cli(args[0], sim.serial, *args[1:])
    assert ours.returncode == 0, ours.stderr
    theirs = zqctl("--device", sim.pty, *args)
    assert theirs.returncode == 0, theirs.stderr
    for out in (ours, theirs):
        reads = json_lines(out.stdout)
        assert len(reads) == 6
        assert all(set(r) == {"reader", "uid"} for r in reads)
        assert {r["reader"] for r in reads} <= {1, 2}
        assert {r["uid"] for r in reads} <= set(TAGS)
    assert ours.stderr.startswith("6 reads, ") and ours.stderr.endswith(" 0 errors\n")


def test_watch_text_and_count_not_reached(sim: Sim) -> None:
    r = cli("watch", sim.serial, "--count", "3", "--duration", "0.3")
    assert r.returncode == 3
    assert r.stdout == ""
    assert r.stderr == "0 reads, 0 distinct tags, 0 errors\nzq83k: watch for 3 reads: only 0 within 0.3 s\n"


def test_info_text(sim: Sim) -> None:
    r = cli("info", sim.serial, "--reader", "2")
    assert r.returncode == 0, r.stderr
    for line in ("reader ID:        2\n", "firmware version: 258 (0x0102)\n",
                 "model:            ZQ83k-R24\n", "work mode:        2 (passive)\n",
                 "parameter block:  02 01 10 03 00 05 02 1E 20 00 55 AA\n"):
        assert line in r.stdout


def test_trace_goes_to_stderr(sim: Sim) -> None:
    r = cli("info", sim.serial, "--trace", "--json")
    assert r.returncode == 0, r.stderr
    lines = r.stderr.splitlines()
    assert any(" [02 " in line for line in lines), r.stderr
    assert any(" <02 " in line for line in lines), r.stderr


@pytest.mark.parametrize(
    "fault, code", [("--fault-drop", 3), ("--fault-refuse", 4), ("--fault-bcc", 5)]
)
def test_reader_failures_exit_as_zqctl(start_sim: Callable[..., Sim], fault: str, code: int) -> None:
    sim = start_sim(fault, "1")
    r = cli("info", sim.serial)
    assert r.returncode == code
    assert r.stderr.startswith(f"zq83k: reader ID query: {sim.pty}")


def test_busy_and_missing_ports_exit_2(sim: Sim) -> None:
    with zq83k.open(sim.serial):
        busy = cli("search", sim.serial)
    assert busy.returncode == 2
    assert busy.stderr.startswith(f"zq83k: open {sim.serial}: ")
    missing = cli("info", "serial:/dev/zq83k-no-such-device")
    assert missing.returncode == 2
    assert "/dev/zq83k-no-such-device" in missing.stderr


@pytest.mark.parametrize("args", [(), ("info",), ("frobnicate", "com:1"), ("watch", "com:1", "--mode", "2")])
def test_usage_errors_exit_1(args: tuple) -> None:
    r = cli(*args)
    assert r.returncode == 1
    assert r.stderr.startswith("zq83k: ")


def test_help() -> None:
    r = cli("watch", "--help")
    assert r.returncode == 0
    assert "--duration" in r.stdout
