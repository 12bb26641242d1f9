"""Fixtures for the zq83k package's tests: real readersim processes on
pseudo-terminals and loopback TCP, and the library from a build tree.

ZQ83K_BUILD_DIR names the build tree (default: build-py, else build, in the
checkout). The library must be built without sanitizers unless libasan is
preloaded (see tests/python/CMakeLists.txt).
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterator, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]


def _build_dir() -> Path:
    chosen = os.environ.get("ZQ83K_BUILD_DIR")
    if chosen:
        return Path(chosen).resolve()
    for name in ("build-py", "build"):
        if (ROOT / name / "library").is_dir():
            return ROOT / name
    return ROOT / "build-py"


BUILD = _build_dir()
LIBRARY = BUILD / "library" / "libzqlink.so"
READERSIM = BUILD / "tools" / "readersim" / "readersim"
ZQCTL = BUILD / "tools" / "zqctl" / "zqctl"

# The package is tested from the source tree, against this build's library.
sys.path.insert(0, str(ROOT / "python"))
os.environ["ZQLINK_LIBRARY"] = str(LIBRARY)
os.environ.setdefault("ZQ83K_LIBRARY", str(BUILD / "library" / "libzq83k.so"))


def pytest_sessionstart(session: pytest.Session) -> None:
    missing = [str(p) for p in (LIBRARY, READERSIM) if not p.exists()]
    if missing:
        raise pytest.UsageError(
            "zq83k tests need a build (set ZQ83K_BUILD_DIR): missing " + ", ".join(missing)
        )


class Sim:
    """One readersim process. Its stderr is kept in a file and shown when a
    test fails."""

    def __init__(self, args: list[str], tmp: Path) -> None:
        self.args = args
        self.log = tempfile.NamedTemporaryFile(
            "w+", dir=tmp, prefix="readersim-", suffix=".log", delete=False
        )
        self.proc = subprocess.Popen(
            [str(READERSIM), "--exit-on-stdin-eof", *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self.log,
            text=True,
        )
        self.pty: Optional[str] = None
        self.link: Optional[str] = None
        self.tcp_port: Optional[int] = None
        assert self.proc.stdout is not None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            word, _, rest = line.strip().partition(" ")
            if word == "ready":
                return
            if word == "pty":
                self.pty = rest
            elif word == "link":
                self.link = rest
            elif word == "tcp":
                self.tcp_port = int(rest.rsplit(":", 1)[1])
        self.stop()
        raise RuntimeError(f"readersim {args} did not start: {self.stderr()}")

    @property
    def serial(self) -> str:
        """The place of its pseudo-terminal, by path."""
        assert self.pty is not None
        return f"serial:{self.pty}"

    @property
    def tcp(self) -> str:
        assert self.tcp_port is not None
        return f"tcp:127.0.0.1:{self.tcp_port}"

    def stderr(self) -> str:
        if not self.log.closed:
            self.log.flush()
        return Path(self.log.name).read_text(errors="replace")

    def kill(self) -> None:
        """Ends it at once, as a reader that loses power."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout):
            if pipe is not None:
                pipe.close()
        self.log.close()


SimFactory = Callable[..., Sim]


@pytest.fixture
def start_sim(tmp_path: Path, request: pytest.FixtureRequest) -> Iterator[SimFactory]:
    """start_sim("--id", "1,2", ...) starts readersim with a pseudo-terminal
    and a loopback TCP port unless the arguments say otherwise."""
    sims: list[Sim] = []

    def start(*args: str, tcp: bool = True) -> Sim:
        full = list(args)
        if tcp and "--tcp" not in full:
            full = ["--pty", "--tcp", "0", *full]
        sim = Sim(full, tmp_path)
        sims.append(sim)
        return sim

    yield start
    failed = getattr(request.node, "failed_call", False)
    for sim in sims:
        sim.stop()
        if failed:
            sys.stderr.write(f"--- readersim {' '.join(sim.args)}\n{sim.stderr()}\n")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> Iterator[None]:
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        item.failed_call = True  # type: ignore[attr-defined]


@pytest.fixture
def sim(start_sim: SimFactory) -> Sim:
    """Two readers (1 and 2) in passive mode with two known tags."""
    return start_sim("--id", "1,2", "--tags", ",".join(TAGS), "--seed", "7")


TAGS = ["1234ABCD", "DEADBEEF"]
