"""Pictures of the dashboard's views on the stand-in with a small Chinese demo
site, for looking at the page without a running zqsite:

    /usr/bin/python3 tests/tools/zqsite/web/screenshots.py OUTDIR [--dist DIR] [--theme dark|light] [--size 1366x768]
"""

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from conftest import REPO, new_browser, wait_for  # noqa: E402
from standin import Site, StandIn  # noqa: E402
from test_dashboard import css, log_in, plain_png  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--dist", default=str(REPO / "tools/zqsite/web/dist"))
    parser.add_argument("--theme", default="dark", choices=("dark", "light"))
    parser.add_argument("--size", default="1366x768")
    args = parser.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    width, height = map(int, args.size.split("x"))

    site = Site()
    site.move("CAFE0002", "lab")
    site.move("0000BEEF", "lab")
    site.move("12345678", "gate")
    site.move("A7D966EB", "lab")
    site.raise_alarm("restricted", uid="CAFE0002", zone="lab", detail={"group": "visitor"})
    site.raise_alarm("capacity", zone="lab", detail={"count": 4, "capacity": 4})
    server = StandIn(site, args.dist).start()
    profile = tempfile.mkdtemp(prefix="zqsite-shots-")
    browser = new_browser(profile, "zh-CN,zh")
    try:
        browser.set_window_size(1366, 768)  # the plan is drawn at a laptop's size
        browser.get(server.url)  # the theme is remembered per origin, and read when the page starts
        browser.execute_script("localStorage.setItem('zqsite.theme', arguments[0])", args.theme)
        log_in(browser, server, "admin", "admin-pass")

        browser.get(f"{server.url}/#/plan")
        upload = wait_for(lambda: css(browser, "[data-plan-upload]"))[0]
        image = Path(profile) / "plan.png"
        plain_png(image, 900, 500)
        upload.send_keys(str(image))
        wait_for(lambda: css(browser, ".leaflet-image-layer"))
        area = css(browser, "[data-plan-map]")[0]
        for zone, corners in (("gate", ((-300, -120), (-160, 120))), ("lab", ((-120, -120), (60, 0))),
                              ("hall", ((-120, 20), (160, 120))), ("store", ((100, -120), (300, 0)))):
            css(browser, f'[data-plan-zone-select] option[value="{zone}"]')[0].click()
            css(browser, "[data-draw-rect]")[0].click()
            for dx, dy in corners:
                ActionChains(browser).move_to_element_with_offset(area, dx, dy).click().perform()
        css(browser, "[data-plan-save]")[0].click()
        wait_for(lambda: len(site.plan["shapes"]) == 4)
        browser.set_window_size(width, height)

        views = ["zones", "plan", "search?uid=A7D966EB", "alarms", "readers", "muster"]
        for view in views:
            if view == "muster":
                browser.get(f"{server.url}/#/muster")
                wait_for(lambda: css(browser, "[data-muster-start]"))[0].click()
                wait_for(lambda: css(browser, "[data-confirm-yes]"))[0].click()
                wait_for(lambda: css(browser, "[data-missing-list]"))
            else:
                browser.get(f"{server.url}/#/{view}")
                wait_for(lambda: css(browser, "main h1"))
            browser.execute_script("document.activeElement.blur()")
            ActionChains(browser).move_to_element_with_offset(css(browser, "body")[0], 0, 0).perform()
            time.sleep(0.6)
            name = view.split("?")[0]
            browser.save_screenshot(str(out / f"{name}-{args.theme}-{args.size}.png"))
            print(out / f"{name}-{args.theme}-{args.size}.png")
    finally:
        browser.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
