"""The README's Python example runs as shown against readersim."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path
from typing import Callable

from conftest import ROOT, Sim


# readersim's tags when it is given none.
DEFAULT_TAGS = ["1234ABCD", "00000010", "02030405", "A1B2C3D4", "DEADBEEF"]


def readme_example() -> str:
    text = (ROOT / "README.md").read_text()
    section = text[text.index("## Python") :]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)  # type: ignore[union-attr]


def test_readme_example(start_sim: Callable[..., Sim], tmp_path: Path) -> None:
    code = readme_example()
    assert len(code.strip().splitlines()) <= 10
    link = tmp_path / "zq-com1"
    start_sim("--link", str(link), tcp=False)
    script = tmp_path / "example.py"
    script.write_text(code)
    env = {**os.environ, "ZQ83K_COM1": str(link), "PYTHONPATH": str(ROOT / "python")}
    r = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "1 0x102 5A51832024000001 ZQ83k-R24"
    assert lines[1].startswith("Params(mode=<Mode.PASSIVE: 2>, interval=5, power=30, raw=b")
    assert lines[2] == str(DEFAULT_TAGS)
    reads = lines[3:]
    assert reads and all(line.startswith("reader 1: ") for line in reads)
