"""pip install of python/ into a fresh virtual environment, offline, and
how the installed package finds (or fails to find) the library."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import LIBRARY, ROOT, Sim

# Debian's wheels of setuptools and wheel (python3-setuptools-whl,
# python3-wheel-whl) are what the isolated build needs; nothing is fetched.
WHEELS = Path("/usr/share/python-wheels")

PROBE = """
import sys, zq83k
print(zq83k.__file__)
with zq83k.open(sys.argv[1]) as link:
    print(link.reader(1).serial)
"""


@pytest.fixture(scope="module")
def venv(tmp_path_factory: pytest.TempPathFactory) -> Path:
    if not list(WHEELS.glob("setuptools-*.whl")) or not list(WHEELS.glob("wheel-*.whl")):
        pytest.fail(f"setuptools and wheel wheels missing in {WHEELS}: run scripts/setup")
    where = tmp_path_factory.mktemp("venv")
    # A copy, so that the build leaves nothing in the checkout.
    source = where / "src"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    # Creating and filling it loads no library of ours: no sanitizer runtime
    # needed, and pip runs several times faster without it.
    env = {k: v for k, v in _clean_env().items() if k != "LD_PRELOAD"}
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(where / "env")], check=True, env=env)
    pip = subprocess.run(
        [str(where / "env" / "bin" / "pip"), "install", "--no-index", "--find-links", str(WHEELS), str(source)],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return where / "env"


def _clean_env() -> dict[str, str]:
    # Nothing from the surrounding shell may point pip at an index or the
    # interpreter at the checkout.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON", "ZQLINK_", "ZQ83K_"))}
    env["PIP_NO_INDEX"] = "1"
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return env


def _run(venv: Path, code: str, *args: str, env: dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run(
        [str(venv / "bin" / "python"), "-c", code, *args],
        capture_output=True,
        text=True,
        env=env,
        cwd="/",
        timeout=60,
    )


def test_installed_package_finds_the_library_through_zqlink_library(venv: Path, sim: Sim) -> None:
    env = {**_clean_env(), "ZQLINK_LIBRARY": str(LIBRARY)}
    r = _run(venv, PROBE, sim.serial, env=env)
    assert r.returncode == 0, r.stderr
    location, serial = r.stdout.splitlines()
    assert location.startswith(str(venv))
    assert serial == "5A51832024000001"
    site = Path(location).parent
    assert (site / "py.typed").is_file()


def test_installed_package_finds_a_library_next_to_it(venv: Path, sim: Sim) -> None:
    site = Path(_run(venv, "import zq83k; print(zq83k.__file__)", env=_clean_env()).stdout.strip()).parent
    copy = site / "libzqlink.so"
    shutil.copy(LIBRARY, copy)
    try:
        r = _run(venv, PROBE, sim.serial, env=_clean_env())
        assert r.returncode == 0, r.stderr
    finally:
        copy.unlink()


def test_missing_library_lists_every_place_tried(venv: Path, tmp_path: Path) -> None:
    code = "import zq83k; zq83k.open('com:1')"
    named = _run(venv, code, env={**_clean_env(), "ZQLINK_LIBRARY": str(tmp_path / "nowhere.so")})
    assert named.returncode != 0
    assert "LibraryNotFound" in named.stderr
    assert f"{tmp_path / 'nowhere.so'} (from ZQLINK_LIBRARY): no such file" in named.stderr

    searched = _run(venv, code, env=_clean_env())
    if "LibraryNotFound" not in searched.stderr:
        pytest.skip("a libzqlink is installed on this system")
    for place in ("site-packages/zq83k/libzqlink.so", "/usr/local/lib/libzqlink.so", "/usr/lib/libzqlink.so"):
        assert place in searched.stderr


def test_console_script(venv: Path, sim: Sim) -> None:
    env = {**_clean_env(), "ZQLINK_LIBRARY": str(LIBRARY)}
    r = subprocess.run(
        [str(venv / "bin" / "zq83k"), "search", sim.serial, "--json"],
        capture_output=True, text=True, env=env, timeout=60,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout == '{"reader":1,"count":2,"tags":["1234ABCD","DEADBEEF"]}\n'


def test_sanitized_library_is_passed_over_with_a_reason(venv: Path, tmp_path: Path) -> None:
    fake = tmp_path / "libzqlink.so"
    fake.write_bytes(b"\x7fELF needs libasan.so.8\0")
    env = {k: v for k, v in _clean_env().items() if k != "LD_PRELOAD"}
    r = _run(venv, "import zq83k; zq83k.open('com:1')", env={**env, "ZQLINK_LIBRARY": str(fake)})
    assert "built with AddressSanitizer" in r.stderr, r.stderr
