#!/usr/bin/python3
"""Reads per second, and processor time per read, of three clients on the
same simulated line: zq83k's link.stream in this process, `python -m zq83k
watch --json` and `zqctl watch --json` (both printing to /dev/null).

    bench/bench_python_stream.py --build build-rel [--seconds 5] [--tags 200]
        [--readers 3] [--interval-ms 50]

readersim pushes every tag from every reader each interval, so the offered
rate is readers x tags x 1000 / interval-ms reads per second; a client that
keeps up reads about that many, and its processor time per read is the
figure that tells the clients apart.
"""

from __future__ import annotations

import argparse
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def start_sim(build: Path, args: argparse.Namespace) -> tuple[subprocess.Popen, str]:
    ids = ",".join(str(i) for i in range(1, args.readers + 1))
    sim = subprocess.Popen(
        [str(build / "tools/readersim/readersim"), "--pty", "--exit-on-stdin-eof", "--mode", "1",
         "--id", ids, "--random", str(args.tags), "--seed", "1", "--interval-ms", str(args.interval_ms)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    assert sim.stdout is not None
    pty = ""
    for line in sim.stdout:
        if line.startswith("pty "):
            pty = line.split()[1]
        if line.strip() == "ready":
            break
    return sim, pty


def child_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_child(cmd: list[str], env: dict[str, str]) -> tuple[int, float, float]:
    before = child_cpu()
    start = time.monotonic()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    wall = time.monotonic() - start
    if out.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {out.stderr}")
    return len(out.stdout.splitlines()), wall, child_cpu() - before


def run_in_process(place: str, seconds: float) -> tuple[int, float, float]:
    import zq83k

    with zq83k.open(place) as link:
        before = resource.getrusage(resource.RUSAGE_SELF)
        start = time.monotonic()
        n = len(link.stream().collect(seconds))
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return n, wall, cpu


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-rel")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--tags", type=int, default=200)
    parser.add_argument("--readers", type=int, default=3)
    parser.add_argument("--interval-ms", type=int, default=50)
    args = parser.parse_args()
    build = args.build.resolve()
    env = {**os.environ, "ZQLINK_LIBRARY": str(build / "library/libzqlink.so"),
           "PYTHONPATH": str(ROOT / "python")}
    os.environ["ZQLINK_LIBRARY"] = env["ZQLINK_LIBRARY"]
    sys.path.insert(0, str(ROOT / "python"))

    offered = args.readers * args.tags * 1000 / args.interval_ms
    print(f"offered: {offered:.0f} reads/s ({args.readers} readers x {args.tags} tags every "
          f"{args.interval_ms} ms), {args.seconds:g} s per client")
    print(f"{'client':<34}{'reads/s':>10}{'CPU us/read':>14}")
    sim, pty = start_sim(build, args)
    try:
        secs = f"{args.seconds:g}"
        clients = [
            ("link.stream (in process)", lambda: run_in_process(f"serial:{pty}", args.seconds)),
            ("python -m zq83k watch --json", lambda: run_child(
                [sys.executable, "-m", "zq83k", "watch", f"serial:{pty}", "--duration", secs, "--json"], env)),
            ("zqctl watch --json", lambda: run_child(
                [str(build / "tools/zqctl/zqctl"), "--device", pty, "watch", "--duration", secs, "--json"], env)),
        ]
        for name, run in clients:
            n, wall, cpu = run()
            per_read = cpu / n * 1e6 if n else float("nan")
            # Per second of watching; the children's start-up is in their CPU time.
            print(f"{name:<34}{n / args.seconds:>10.0f}{per_read:>14.1f}")
    finally:
        sim.stdin.close()  # type: ignore[union-attr]
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
