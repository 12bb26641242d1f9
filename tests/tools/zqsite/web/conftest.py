"""A headless Chromium (Debian's, through chromedriver) on the built dashboard,
served by the real zqsite from the build tree (ZQSITE_BIN) on 127.0.0.1, fed
through a mosquitto the tests start."""

import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from realsite import RealSite  # noqa: E402

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[3]
CHROMIUM = os.environ.get("ZQSITE_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("ZQSITE_CHROMEDRIVER", "/usr/bin/chromedriver")


def web_dist():
    dist = Path(os.environ.get("ZQSITE_WEB_DIST", REPO / "tools/zqsite/web/dist"))
    if not (dist / "index.html").is_file():
        pytest.exit(f"no built dashboard in {dist}: build the zqsite_web target (or node tools/zqsite/web/build.mjs)", 2)
    return dist


def new_browser(profile, accept_language):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                "--disable-default-apps", "--disable-extensions", "--mute-audio",
                f"--user-data-dir={profile}", "--window-size=1366,768", f"--lang={accept_language.split(',')[0]}"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"intl.accept_languages": accept_language})
    # Every request the browser makes shows in the performance log.
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    return driver


def zqsite_binary():
    binary = Path(os.environ.get("ZQSITE_BIN", REPO / "build/tools/zqsite/zqsite"))
    if not os.access(binary, os.X_OK):
        pytest.exit(f"no zqsite at {binary}: build the zqsite target (CTest passes ZQSITE_BIN)", 2)
    return str(binary)


@pytest.fixture(scope="session")
def site(tmp_path_factory):
    web_dist()
    real = RealSite(zqsite_binary(), tmp_path_factory.mktemp("zqsite")).start()
    real.place_everyone()
    yield real
    real.close()


@pytest.fixture(scope="session")
def server(site):
    """The same zqsite: the tests that stop and start it call it the server."""
    return site


@pytest.fixture(scope="session")
def browser(server):
    if not (Path(CHROMIUM).exists() and Path(CHROMEDRIVER).exists()):
        pytest.skip("chromium and chromium-driver are not installed (scripts/setup installs them)")
    profile = tempfile.mkdtemp(prefix="zqsite-web-chromium-")
    driver = new_browser(profile, "zh-CN,zh")
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait_for(condition, timeout=10.0, what="condition"):
    """Polls condition until it returns something true; generous by default so
    a loaded machine does not make a test flaky."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
            if last:
                return last
        except Exception as error:  # the page may be re-rendering the element
            last = error
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """On a failure, say what the page showed and what its console said."""
    outcome = yield
    report = outcome.get_result()
    driver = item.funcargs.get("browser") if hasattr(item, "funcargs") else None
    if report.when == "call" and report.failed and driver is not None:
        try:
            text = driver.execute_script("return document.body ? document.body.innerText : ''")
            console = [entry["message"] for entry in driver.get_log("browser")]
            report.sections.append(("page", f"url: {driver.current_url}\ntext:\n{text[:2000]}\nconsole:\n" + "\n".join(console[-20:])))
            server = item.funcargs.get("server")
            if server is not None:
                report.sections.append(("zqsite", server.log_tail()))
        except Exception as error:  # the browser itself may be what failed
            report.sections.append(("page", f"could not read the page: {error}"))
