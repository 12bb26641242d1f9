"""Pictures of the dashboard in Chinese on the real zqsite with the demo site
(scripts/site-demo's zones, people and assets), a day of history published
as gateway reads on a mosquitto of its own:

    /usr/bin/python3 tests/tools/zqsite/web/screenshots.py OUTDIR --zqsite BUILD/tools/zqsite/zqsite
        [--views zones,plan,timeline,muster,alarms,readers] [--theme dark|light] [--size 1366x768]

writes OUTDIR/zqsite-VIEW.png (scripts/site-screenshot puts them in docs/).
"""

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from conftest import new_browser, wait_for  # noqa: E402
from realsite import RealSite  # noqa: E402
from test_dashboard import css, log_in, plain_png  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402

# scripts/site-demo's site; its lab holds one person.
DEMO_ZONES = {
    "gate": ("大门", "muster_point", "gw1/yard", None),
    "lab": ("实验室", "area", "gw1/lab", 1),
    "office": ("办公室", "area", "gw1/office", None),
}
DEMO_TAGS = {
    "A7D966EB": ("张三", "staff", "lab"),
    "0000CAFE": ("李四", "staff", "office"),
    "0000F00D": ("王五", "staff", "office"),
    "000BEEF1": ("访客", "visitor", "lab"),
    "00000ADD": ("输液泵-7", "asset", "office"),
}
# 张三's day: (hours ago, zone); the page's timeline draws one bar per visit.
DAY = [(9, "gate"), (8.5, "office"), (6, "lab"), (4.5, "office"), (3, "gate"), (2.5, "lab")]
VIEWS = {"zones": "zones", "plan": "plan", "timeline": "search?uid=A7D966EB", "muster": "muster",
         "alarms": "alarms", "readers": "readers"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--zqsite", required=True, help="the zqsite binary (it serves the dashboard it was built with)")
    parser.add_argument("--views", default="zones,plan,timeline,muster")
    parser.add_argument("--theme", default="dark", choices=("dark", "light"))
    parser.add_argument("--size", default="1366x768")
    args = parser.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    width, height = map(int, args.size.split("x"))

    work = Path(tempfile.mkdtemp(prefix="zqsite-shots-"))
    # Reads from hours ago count as live here, so they make the day's history.
    site = RealSite(args.zqsite, work, zones=DEMO_ZONES, tags=DEMO_TAGS, stale_after_s=86400,
                    extra_rules=["  - { kind: capacity, zone: lab }"]).start()
    browser = None
    try:
        now_ms = int(time.time() * 1000)
        # Heard every ten minutes while there, so each visit is a bar of its length.
        for (hours, zone), (until, _) in zip(DAY, DAY[1:] + [(0.1, None)]):
            for at in range(now_ms - int(hours * 3600e3), now_ms - int(until * 3600e3), 600000):
                site.publish_reads(zone, ["A7D966EB"], at_ms=at)
        site.place_everyone()  # the visitor in the lab raises its alarms
        for gw, reader, state in (("gw1", "yard", "online"), ("gw1", "lab", "online"), ("gw1", "office", "online")):
            site.publisher.publish(f"zq83k/{gw}/readers/{reader}/availability", state, qos=1, retain=True)
        site.publisher.publish("zq83k/gw1/bridge/state", "online", qos=1, retain=True)

        profile = work / "chromium"
        browser = new_browser(profile, "zh-CN,zh")
        browser.set_window_size(1366, 768)  # the plan is drawn at a laptop's size
        browser.get(site.url)  # the theme is remembered per origin, and read when the page starts
        browser.execute_script("localStorage.setItem('zqsite.theme', arguments[0])", args.theme)
        log_in(browser, site, "admin", "admin-pass")

        browser.get(f"{site.url}/#/plan")
        upload = wait_for(lambda: css(browser, "[data-plan-upload]"))[0]
        image = work / "plan.png"
        plain_png(image, 900, 500)
        upload.send_keys(str(image))
        wait_for(lambda: css(browser, ".leaflet-image-layer"))
        area = css(browser, "[data-plan-map]")[0]
        for zone, corners in (("gate", ((-300, -120), (-160, 120))), ("lab", ((-120, -120), (100, 0))),
                              ("office", ((-120, 20), (300, 120)))):
            css(browser, f'[data-plan-zone-select] option[value="{zone}"]')[0].click()
            css(browser, "[data-draw-rect]")[0].click()
            for dx, dy in corners:
                ActionChains(browser).move_to_element_with_offset(area, dx, dy).click().perform()
        css(browser, "[data-plan-save]")[0].click()
        wait_for(lambda: len(site.api("GET", "/api/plan")["shapes"]) == 3)
        browser.set_window_size(width, height)

        for name in args.views.split(","):
            view = VIEWS[name]
            if name == "muster":
                browser.get(f"{site.url}/#/muster")
                wait_for(lambda: css(browser, "[data-muster-start]"))[0].click()
                wait_for(lambda: css(browser, "[data-confirm-yes]"))[0].click()
                wait_for(lambda: css(browser, "[data-missing-list] tbody tr"))
                site.move("0000CAFE", "gate")  # one accounted, the rest missing
                wait_for(lambda: css(browser, '[data-missing-list] tbody tr[data-uid="0000F00D"]'))
                time.sleep(3)  # a few seconds on the clock
            else:
                browser.get(f"{site.url}/#/{view}")
                wait_for(lambda: css(browser, "main h1"))
                if name == "timeline":
                    wait_for(lambda: len(css(browser, "[data-timeline] .bar")) >= len(DAY))
            browser.execute_script("document.activeElement.blur()")
            ActionChains(browser).move_to_element_with_offset(css(browser, "body")[0], 0, 0).perform()
            time.sleep(0.8)
            path = out / f"zqsite-{name}.png"
            browser.save_screenshot(str(path))
            print(path)
    finally:
        if browser is not None:
            browser.quit()
        site.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
