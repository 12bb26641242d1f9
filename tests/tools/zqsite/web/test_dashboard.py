"""The dashboard in a real headless Chromium against the real zqsite, fed by
gateway-format reads published on a real mosquitto: login, the live board,
a restart of zqsite, both languages, alarms by role, a muster, the floor
plan, the admin's tabs, keyboard and screen sizes, the first load, and that
nothing leaves 127.0.0.1. The tests run in file order on one browser and one
site; what they expect comes from zqsite's own API."""

import json
import os
from datetime import datetime, timezone
import re
import struct
import time
import zlib
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import REPO, wait_for
from realsite import TAGS

SRC = REPO / "tools/zqsite/web/src"
CATALOGUES = {lang: json.loads((SRC / f"i18n/{lang}.json").read_text(encoding="utf-8")) for lang in ("zh-CN", "en")}


def css(browser, selector):
    return browser.find_elements(By.CSS_SELECTOR, selector)


def log_in(browser, server, name, password):
    browser.delete_all_cookies()
    browser.get("about:blank")  # a fresh page: a hash change alone would keep the old one's state
    browser.get(f"{server.url}/#/login")
    try:
        form = wait_for(lambda: css(browser, "[data-login-form]"), what="the login form")[0]
    except AssertionError:
        browser.save_screenshot("/tmp/zqweb-fail.png")
        print(browser.get_cookies(), browser.current_url, browser.execute_script("return document.body.innerText"))
        raise
    form.find_element(By.NAME, "name").send_keys(name)
    form.find_element(By.NAME, "password").send_keys(password + Keys.ENTER)
    wait_for(lambda: css(browser, f'[data-user="{name}"]'), what=f"{name} logged in")


def wait_live(browser):
    wait_for(lambda: browser.execute_script("return document.documentElement.dataset.live") == "open", what="the live feed")


def board(browser):
    return {card.get_attribute("data-zone-id"): int(card.find_element(By.CSS_SELECTOR, "[data-count]").get_attribute("data-count"))
            for card in css(browser, "[data-zone-id]")}


def api_counts(site):
    return site.counts()


def when(iso):
    return datetime.strptime(iso, "%Y-%m-%dT%H:%M:%S.%f%z")


def new_alarm(site, uid):
    """Moves a visitor into the lab (restricted) and returns the alarm's ID."""
    site.move(uid, "lab")
    found = wait_for(lambda: [a for a in site.alarms("active") if a["uid"] == uid and a["kind"] == "restricted"],
                     what=f"the alarm for {uid}")
    return found[0]["id"]


def set_language(browser, lang):
    select = css(browser, "[data-lang-switch]")[0]
    select.find_element(By.CSS_SELECTOR, f'option[value="{lang}"]').click()
    wait_for(lambda: browser.execute_script("return document.documentElement.lang") == lang, what=f"lang={lang}")


def figure(capsys, text):
    with capsys.disabled():
        print(f"\n[zqsite web] {text}")


def test_login_refuses_a_wrong_password_then_shows_the_board(browser, server, site):
    browser.delete_all_cookies()
    browser.get("about:blank")
    browser.get(f"{server.url}/#/zones")
    form = wait_for(lambda: css(browser, "[data-login-form]"), what="the login form")[0]
    form.find_element(By.NAME, "name").send_keys("op")
    form.find_element(By.NAME, "password").send_keys("not-the-password" + Keys.ENTER)
    wait_for(lambda: css(browser, "[data-login-error]"), what="the refusal")
    assert not css(browser, "[data-user]")

    log_in(browser, server, "op", "op-pass")
    wait_for(lambda: board(browser) == api_counts(site), what="the board")
    cookie = browser.get_cookie("zqsite_session")
    assert cookie["httpOnly"] and cookie["sameSite"] == "Strict"


def test_board_equals_the_api_and_follows_a_move_live(browser, server, site, capsys):
    log_in(browser, server, "viewer", "viewer-pass")
    browser.get(f"{server.url}/#/zones")
    wait_for(lambda: board(browser) == api_counts(site), what="the board to equal /api/zones")
    before = board(browser)
    loads_before = browser.execute_script("return performance.getEntriesByType('navigation').length")
    wait_live(browser)

    # The page itself notes when the lab's count changes, so the figure is not
    # blurred by how often the test can poll through the driver.
    browser.execute_script("""
        window.zqChanged = null;
        const before = arguments[0];
        const watch = () => {
          const count = document.querySelector('[data-zone-id="lab"] [data-count]');
          if (count && Number(count.dataset.count) !== before) window.zqChanged = Date.now();
          else requestAnimationFrame(watch);
        };
        watch();""", before["lab"])
    published = time.time()
    site.move("A7D966EB", "lab", wait=False)
    wait_for(lambda: board(browser) == {**before, "hall": before["hall"] - 1, "lab": before["lab"] + 1},
             what="the moved tag on the board")
    elapsed = browser.execute_script("return window.zqChanged") / 1000 - published
    figure(capsys, f"board updated {elapsed * 1000:.0f} ms after the reads were published")
    # The page must show a move within 2 s; the path (broker, zqsite's pass,
    # its event stream, a render) takes tens of milliseconds, so 2 s holds
    # even beside sanitized builds on two shared cores.
    assert elapsed < 2.0
    assert browser.execute_script("return location.hash") == "#/zones"
    assert browser.execute_script("return performance.getEntriesByType('navigation').length") == loads_before

    # Capacity colours: the lab holds 4; 3 is still fine (75 %), 4 is full.
    site.move("0000BEEF", "lab")
    wait_for(lambda: [c for c in css(browser, '[data-zone-id="lab"]') if "level-ok" in c.get_attribute("class")
                      and c.find_element(By.CSS_SELECTOR, "[data-count]").text == "3"], what="the lab at 3")
    site.move("CAFE0001", "lab")
    card = wait_for(lambda: [c for c in css(browser, '[data-zone-id="lab"]') if "level-full" in c.get_attribute("class")],
                    what="the lab card turning red")[0]
    assert card.find_element(By.CSS_SELECTOR, "[data-count]").text == "4"


def test_banner_while_the_server_is_away_and_recovery(browser, server, site):
    log_in(browser, server, "viewer", "viewer-pass")
    browser.get(f"{server.url}/#/zones")
    wait_for(lambda: board(browser) == api_counts(site), what="the board")
    assert not css(browser, "[data-disconnected]")
    wait_live(browser)
    site.move("CAFE0001", "hall")
    wait_for(lambda: board(browser) == api_counts(site), what="the board after a move")

    server.stop()
    wait_for(lambda: css(browser, "[data-disconnected]"), timeout=15, what="the disconnected banner")
    # Heard while zqsite is down: the broker keeps it for zqsite's session.
    site.move("12345678", "store", wait=False)
    server.start()

    wait_for(lambda: not css(browser, "[data-disconnected]"), timeout=30, what="the banner to go")
    wait_for(lambda: site.tag("12345678")["zone"] == "store", what="the read zqsite missed, from the broker")
    wait_for(lambda: board(browser) == api_counts(site), what="the board to catch up")
    # Still logged in: the session outlived the restart.
    assert css(browser, '[data-user="viewer"]') and not css(browser, "[data-login-form]")


def visible_texts(browser):
    return browser.execute_script("""
        const out = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent.trim();
          const el = node.parentElement;
          if (!text || !el || el.closest('script,style,option:not(:checked),[translate=no]')) continue;
          if (!el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
          out.push(text);
        }
        for (const el of document.querySelectorAll('[title],[placeholder]')) {
          if (el.title) out.push(el.title.trim());
          if (el.placeholder) out.push(el.placeholder.trim());
        }
        return out;""")


def patterns(values):
    return [re.compile("^" + re.sub(r"\\\{\w+\\\}", ".+?", re.escape(v.strip())) + "$", re.S) for v in values]


def test_language_switch_changes_every_text(browser, server, site):
    log_in(browser, server, "admin", "admin-pass")
    own = {lang: patterns(CATALOGUES[lang].values()) for lang in CATALOGUES}
    foreign_only = {
        lang: patterns(v for k, v in CATALOGUES[other].items() if v != CATALOGUES[lang][k])
        for lang, other in (("zh-CN", "en"), ("en", "zh-CN"))
    }
    views = {"zones": "zones.title", "plan": "plan.title", "search?uid=A7D966EB": "search.title", "alarms": "alarms.title",
             "muster": "muster.title", "readers": "readers.title", "admin/registry": "admin.title",
             "admin/users": "admin.title", "admin/audit": "admin.title"}
    # The browser asks for Chinese first, so the page starts in Chinese.
    assert browser.execute_script("return document.documentElement.lang") == "zh-CN"
    for lang in ("zh-CN", "en"):
        set_language(browser, lang)
        for view, title in views.items():
            browser.get(f"{server.url}/#/{view}")
            wait_for(lambda: [h for h in css(browser, "h1") if h.text == CATALOGUES[lang][title]], what=f"{view} in {lang}")
            time.sleep(0.3)  # let its data arrive, so its tables and notes are checked too
            texts = visible_texts(browser)
            untranslated = [text for text in texts
                            if any(p.match(text) for p in foreign_only[lang]) and not any(p.match(text) for p in own[lang])]
            assert not untranslated, f"{view} in {lang} shows {untranslated}"
            assert sum(any(p.match(text) for p in own[lang]) for text in texts) >= 5, f"{view} in {lang}: {texts}"
    # The login page too, in both languages.
    for lang in ("en", "zh-CN"):
        set_language(browser, lang)
        browser.delete_all_cookies()
        browser.get("about:blank")
        browser.get(f"{server.url}/#/login")
        wait_for(lambda: [b for b in css(browser, "[data-login-form] button") if b.text == CATALOGUES[lang]["login.submit"]],
                 what=f"the login page in {lang}")
        texts = visible_texts(browser)
        assert not [text for text in texts if any(p.match(text) for p in foreign_only[lang])
                    and not any(p.match(text) for p in own[lang])], texts


def test_catalogues_are_complete_and_every_key_used_exists():
    zh, en = CATALOGUES["zh-CN"], CATALOGUES["en"]
    assert zh.keys() == en.keys()
    assert all(isinstance(v, str) and v.strip() for v in [*zh.values(), *en.values()])
    for key in zh:
        assert sorted(re.findall(r"\{(\w+)\}", zh[key])) == sorted(re.findall(r"\{(\w+)\}", en[key])), key
    used = set()
    for source in SRC.rglob("*.js"):
        used |= set(re.findall(r"\bt\('([\w.-]+)'", source.read_text(encoding="utf-8")))
    assert used, "no t('...') calls found"
    assert not used - zh.keys(), f"missing from the catalogues: {sorted(used - zh.keys())}"


def test_operator_acknowledges_an_alarm_with_a_comment(browser, server, site):
    log_in(browser, server, "op", "op-pass")
    browser.get(f"{server.url}/#/alarms")
    wait_for(lambda: css(browser, '[data-alarm-list="active"][data-loaded="true"]'), what="the alarm view")
    wait_live(browser)
    alarm = new_alarm(site, "CAFE0002")
    row = wait_for(lambda: css(browser, f'[data-alarm-list="active"] [data-alarm-id="{alarm}"]'), what="the new alarm")[0]
    wait_for(lambda: "fresh" in row.get_attribute("class"), what="the arrival highlighted")
    assert "实验室" in row.text  # the zone by its name
    assert row.find_element(By.CSS_SELECTOR, '[data-detail="group"]').text == "分组: visitor"
    assert css(browser, "[data-alarm-badge]")[0].text == "1"

    row.find_element(By.CSS_SELECTOR, f'[data-ack="{alarm}"]').click()
    wait_for(lambda: css(browser, f'[data-ack-form="{alarm}"] textarea'), what="the comment field")[0].send_keys(Keys.ESCAPE)
    wait_for(lambda: not css(browser, f'[data-ack-form="{alarm}"]'), what="Escape to close the form")
    row.find_element(By.CSS_SELECTOR, f'[data-ack="{alarm}"]').click()
    comment = wait_for(lambda: css(browser, f'[data-ack-form="{alarm}"] textarea'), what="the comment field")[0]
    assert browser.switch_to.active_element == comment
    comment.send_keys("escorted out by the guard")
    css(browser, "[data-ack-confirm]")[0].click()

    acked = wait_for(lambda: css(browser, f'[data-alarm-list="history"] [data-alarm-id="{alarm}"][data-alarm-state="acknowledged"]'),
                     what="the alarm in the history")[0]
    assert acked.find_elements(By.CSS_SELECTOR, '[data-acked-by="op"]')
    assert "escorted out by the guard" in acked.text
    assert not css(browser, f'[data-alarm-list="active"] [data-alarm-id="{alarm}"]')
    stored = [a for a in site.alarms("acknowledged") if a["id"] == alarm]
    assert stored and stored[0]["comment"] == "escorted out by the guard", stored


def test_viewer_has_no_acknowledge_button_and_the_api_refuses_anyway(browser, server, site):
    alarm = new_alarm(site, "CAFE0003")
    log_in(browser, server, "viewer", "viewer-pass")
    browser.get(f"{server.url}/#/alarms")
    wait_for(lambda: css(browser, f'[data-alarm-id="{alarm}"]'), what="the alarm")
    assert not css(browser, "[data-ack]")
    answer = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const session = await (await fetch('/api/session')).json();
        const r = await fetch('/api/alarms/' + arguments[0] + '/ack', {method: 'POST',
            headers: {'Content-Type': 'application/json', 'X-CSRF-Token': session.csrf},
            body: JSON.stringify({comment: 'not mine to acknowledge'})});
        done([r.status, await r.json()]);""", alarm)
    assert answer[0] == 403 and answer[1]["error"]["code"] == "forbidden"
    assert [a for a in site.alarms("active") if a["id"] == alarm]
    assert not css(browser, "[data-muster-start]")


def test_muster_from_start_to_everyone_accounted(browser, server, site):
    log_in(browser, server, "op", "op-pass")
    browser.get(f"{server.url}/#/muster")
    css_start = wait_for(lambda: css(browser, "[data-muster-start]"), what="the start button")[0]
    css_start.click()
    wait_for(lambda: css(browser, "[data-confirm-yes]"), what="the confirmation")[0].click()
    wait_for(lambda: css(browser, '[data-muster-state="running"]'), what="the muster running")

    tags = [site.tag(uid) for uid in TAGS]
    expected_missing = {tag["uid"] for tag in tags if tag["state"] == "on_site" and tag["zone"] != "gate"}
    total = sum(1 for tag in tags if tag["state"] == "on_site")

    def missing_rows():
        return {row.get_attribute("data-uid") for row in css(browser, "[data-missing-list] tbody tr")}

    wait_for(lambda: missing_rows() == expected_missing, what="the missing list")
    wait_live(browser)
    assert css(browser, "[data-total]")[0].get_attribute("data-total") == str(total)
    for n, uid in enumerate(sorted(expected_missing), start=1):
        site.move(uid, "gate")
        wait_for(lambda: uid not in missing_rows(), what=f"{uid} accounted")
    wait_for(lambda: css(browser, "[data-all-accounted]"), what="everyone accounted")
    assert css(browser, "[data-percent]")[0].get_attribute("data-percent") == "100"

    css(browser, "[data-muster-end]")[0].click()
    wait_for(lambda: css(browser, "[data-confirm-yes]"), what="the confirmation")[0].click()
    wait_for(lambda: css(browser, '[data-muster-state="idle"]'), what="the muster ended")
    report = wait_for(lambda: css(browser, "[data-muster-report]"), what="the report links")[0]
    assert report.find_element(By.CSS_SELECTOR, 'a[href$="report.csv"]')
    # Newest first; the visitors leaving the lab for the muster point clear alarms in between.
    musters = [entry["action"] for entry in site.api("GET", "/api/audit") if entry["action"].startswith("muster.")]
    assert musters[:2] == ["muster.ended", "muster.started"]


def plain_png(path, width, height):
    """A grey plan image with a darker border, written without any imaging library."""
    rows = b"".join(b"\0" + bytes((90 if x < 8 or y < 8 or x >= width - 8 or y >= height - 8 else 200)
                                  for x in range(width) for _ in range(3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def test_admin_uploads_a_plan_and_draws_a_zone_that_shows_counts_and_alarms(browser, server, site, tmp_path):
    log_in(browser, server, "admin", "admin-pass")
    browser.get(f"{server.url}/#/plan")
    upload = wait_for(lambda: css(browser, "[data-plan-upload]"), what="the plan tools")[0]
    image = tmp_path / "plan.png"
    plain_png(image, 800, 500)
    upload.send_keys(str(image))
    wait_for(lambda: css(browser, ".leaflet-image-layer"), what="the plan image on the map")
    plan = wait_for(lambda: site.api("GET", "/api/plan")["width"] == 800 and site.api("GET", "/api/plan"), what="the size saved")
    assert plan["height"] == 500 and plan["image"] == "/api/plan/image"

    css(browser, '[data-plan-zone-select] option[value="lab"]')[0].click()
    css(browser, "[data-draw-rect]")[0].click()
    area = css(browser, "[data-plan-map]")[0]
    for dx, dy in ((-80, -50), (80, 50)):  # two opposite corners around the map's centre
        ActionChains(browser).move_to_element_with_offset(area, dx, dy).click().perform()
    wait_for(lambda: css(browser, '[data-plan-zone="lab"]'), what="the lab drawn")
    css(browser, "[data-plan-save]")[0].click()
    shapes = wait_for(lambda: site.api("GET", "/api/plan")["shapes"], what="the plan saved")
    assert len(shapes) == 1
    shape = shapes[0]
    assert shape["zone"] == "lab" and len(shape["points"]) == 4
    assert all(0 <= x <= 800 and 0 <= y <= 500 for x, y in shape["points"]), shape

    def plan_count():
        return int(css(browser, '[data-plan-zone="lab"] [data-count]')[0].get_attribute("data-count"))

    wait_live(browser)
    wait_for(lambda: plan_count() == api_counts(site)["lab"], what="the lab's count on the plan")
    site.move("A7D966EB", "lab")
    wait_for(lambda: plan_count() == api_counts(site)["lab"], what="the plan following a move")
    # The chime is heard on every view, not only on the alarms page: count the sounds made.
    browser.execute_script("""
        window.zqChimes = 0;
        window.AudioContext = class extends AudioContext { constructor() { super(); window.zqChimes += 1; } };""")
    site.move("CAFE0004", "lab")  # a visitor: the lab's restricted alarm
    wait_for(lambda: "alarmed" in css(browser, '[data-plan-zone="lab"]')[0].get_attribute("class"), what="the alarm on the plan")
    wait_for(lambda: "pulse" in css(browser, "[data-alarm-badge]")[0].get_attribute("class"), what="the badge pulsing")
    assert browser.execute_script("return window.zqChimes") == 1


def test_admin_edits_the_registry_imports_csv_and_adds_a_user(browser, server, site, tmp_path):
    log_in(browser, server, "admin", "admin-pass")
    browser.get(f"{server.url}/#/admin/registry")
    wait_for(lambda: css(browser, '[data-admin-registry] tr[data-uid="A7D966EB"]'), what="the registry")

    css(browser, "[data-tag-add]")[0].click()
    editor = wait_for(lambda: css(browser, "[data-tag-editor]"), what="the tag editor")[0]
    fields = editor.find_elements(By.CSS_SELECTOR, "input")
    for field, text in zip(fields, ("beef0042", "赵六", "staff")):
        field.send_keys(text)
    editor.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
    wait_for(lambda: css(browser, 'tr[data-uid="BEEF0042"]'), what="the new tag listed")
    stored = site.tag("BEEF0042")
    assert (stored["label"], stored["group"]) == ("赵六", "staff")

    sheet = tmp_path / "tags.csv"
    sheet.write_text('uid,label,group\nCAFE0013,"泵 8, 二号楼",asset\n,nobody,staff\nA7D966EB,张三,staff\n', encoding="utf-8")
    css(browser, "[data-import-file]")[0].send_keys(str(sheet))
    css(browser, "[data-import]")[0].click()
    result = wait_for(lambda: css(browser, "[data-import-result]"), what="the import result")[0]
    wait_for(lambda: "2 / 3" in result.text and "3" in result.text.split("：")[-1], what="two rows in, line 3 refused")
    assert site.tag("CAFE0013")["label"] == "泵 8, 二号楼"

    browser.get(f"{server.url}/#/admin/users")
    wait_for(lambda: css(browser, "[data-admin-users] button"), what="the users tab")[0].click()
    editor = wait_for(lambda: css(browser, "[data-user-editor]"), what="the user editor")[0]
    editor.find_elements(By.CSS_SELECTOR, "input")[0].send_keys("guard")
    editor.find_element(By.CSS_SELECTOR, 'option[value="operator"]').click()
    editor.find_element(By.CSS_SELECTOR, 'input[type="password"]').send_keys("guard-pass-1")
    editor.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
    wait_for(lambda: {"name": "guard", "role": "operator", "from_config": False} in site.api("GET", "/api/users"),
             what="the user stored")

    browser.get(f"{server.url}/#/admin/audit")
    wait_for(lambda: [row for row in css(browser, "[data-admin-audit] tbody tr") if "user.put" in row.text], what="the change audited")


def test_search_shows_a_tag_and_its_day_in_the_browsers_time_zone(browser, server, site):
    from zoneinfo import ZoneInfo

    log_in(browser, server, "viewer", "viewer-pass")
    # Eight hours off UTC: a time shown in UTC, or in the test machine's zone, would not match.
    browser.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Asia/Shanghai"})
    try:
        browser.get(f"{server.url}/#/search")
        field = wait_for(lambda: css(browser, 'form[role="search"] input[name="q"]'), what="the search form")[0]
        field.send_keys("a7d966eb" + Keys.ENTER)
        panel = wait_for(lambda: css(browser, '[data-tag-panel="A7D966EB"] [data-tag-zone]'), what="the tag")[0]
        tag = site.tag("A7D966EB")
        visits = [{"entered": when(v["entered"]), "left": v["left"] and when(v["left"])}
                  for v in site.api("GET", "/api/tags/A7D966EB/visits")]
        assert panel.text == site.zone_name(tag["zone"])
        shown = css(browser, '[data-tag-panel="A7D966EB"] .facts div')[5].text
        expected = when(tag["since"]).astimezone(ZoneInfo("Asia/Shanghai")).strftime("%Y/%m/%d %H:%M:%S")
        assert expected in shown, (expected, shown)
        # The timeline has one bar per visit that falls on the (Shanghai) day shown.
        day_start = datetime.now(ZoneInfo("Asia/Shanghai")).replace(hour=0, minute=0, second=0, microsecond=0)
        on_day = [v for v in visits if (v["left"] or datetime.now(timezone.utc)) > day_start]
        wait_for(lambda: len(css(browser, "[data-timeline] .bar")) == len(on_day), what="the day's bars")
    finally:
        browser.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": ""})


def test_every_control_is_reachable_by_keyboard(browser, server, site):
    log_in(browser, server, "op", "op-pass")
    browser.get("about:blank")
    browser.get(f"{server.url}/#/zones")
    wait_for(lambda: css(browser, "[data-zone-id]"), what="the board")
    reached = []
    for _ in range(40):
        ActionChains(browser).send_keys(Keys.TAB).perform()
        active = browser.switch_to.active_element
        reached.append(active.get_attribute("data-nav") or active.get_attribute("data-zone-id") or active.tag_name)
        if active.get_attribute("data-zone-id") == "lab":
            break
    assert reached[0] == "a", reached  # the skip link comes first
    assert {"zones", "plan", "search", "alarms", "muster", "readers"} <= set(reached), reached
    assert reached[-1] == "lab", reached
    browser.switch_to.active_element.send_keys(Keys.ENTER)
    wait_for(lambda: css(browser, '[data-zone-detail="lab"]'), what="the lab's list")


@pytest.mark.parametrize("width,height", [(1366, 768), (1920, 1080), (390, 844)])
def test_layout_fits_laptop_wall_screen_and_phone(browser, server, site, width, height):
    log_in(browser, server, "viewer", "viewer-pass")
    browser.set_window_size(width, height)
    try:
        for view in ("zones", "muster", "alarms", "readers"):
            browser.get(f"{server.url}/#/{view}")
            wait_for(lambda: css(browser, "main h1"), what=view)
            time.sleep(0.2)
            overflow = browser.execute_script("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            assert overflow <= 0, f"{view} at {width}x{height} scrolls sideways by {overflow}px"
            shots = os.environ.get("ZQSITE_WEB_SHOTS")
            if shots:
                Path(shots).mkdir(parents=True, exist_ok=True)
                browser.save_screenshot(f"{shots}/{view}-{width}x{height}.png")
        browser.get(f"{server.url}/#/zones")
        cards = wait_for(lambda: css(browser, "[data-zone-id]"), what="cards")
        assert all(card.is_displayed() and card.rect["x"] + card.rect["width"] <= width for card in cards)
    finally:
        browser.set_window_size(1366, 768)


def test_first_load_is_small_and_fast(browser, server, capsys):
    log_in(browser, server, "viewer", "viewer-pass")
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    try:
        browser.get("about:blank")  # else the same URL is only a same-document navigation
        browser.get(f"{server.url}/#/zones")
        wait_for(lambda: css(browser, "[data-zone-id]"), what="the board")
        load = browser.execute_script("""
            const nav = performance.getEntriesByType('navigation')[0];
            const all = [nav, ...performance.getEntriesByType('resource')];
            const zones = performance.getEntriesByType('resource').filter(e => e.name.endsWith('/api/zones'));
            return {load: nav.loadEventEnd, bytes: all.reduce((s, e) => s + (e.transferSize || 0), 0),
                    board: Math.max(...zones.map(e => e.responseEnd))};""")
    finally:
        browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": False})
    figure(capsys, f"first load: load event {load['load']:.0f} ms, zone counts in by {load['board']:.0f} ms, "
                   f"{load['bytes'] / 1024:.1f} kB transferred")
    # The size is a property of the bundle and checked; the times are only reported.
    assert load["bytes"] < 500 * 1024


def test_no_request_leaves_loopback(browser, server, site):
    log_in(browser, server, "admin", "admin-pass")
    for view in ("zones", "zones/lab", "plan", "search?uid=A7D966EB", "alarms", "muster", "readers", "admin/registry"):
        browser.get(f"{server.url}/#/{view}")
        try:
            wait_for(lambda: css(browser, "main h1"), what=view)
        except AssertionError:
            print(browser.get_log("browser"), browser.execute_script("return document.body.innerHTML"))
            raise
        if view == "plan":
            wait_for(lambda: css(browser, ".leaflet-container"), what="the plan's map (its own chunk)")
        time.sleep(0.2)
    urls = set()
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            urls.add(message["params"].get("request", {}).get("url") or message["params"].get("url"))
    urls |= set(browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)"))
    assert urls
    # chrome:// and about: are the browser's own pages (about:blank between tests).
    outside = [u for u in urls if u.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp") and not u.startswith(server.url + "/")]
    assert all(u.split(":", 1)[0] in ("http", "data", "blob", "chrome", "about") for u in urls), urls
    assert not outside, outside
