"""The real zqsite for the browser tests: a mosquitto of the test's own on a
free 127.0.0.1 port, zqsite from the build tree with a small site, and
readers that are gateway-format messages published with paho-mqtt. Tags
are moved by publishing what a zone's reader heard; everything the tests
compare with comes from zqsite's own API."""

import base64
import json
import os
import secrets
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path

import paho.mqtt.client as mqtt

BASE = "zq83k"
PASSWORDS = {"admin": "admin-pass", "op": "op-pass", "viewer": "viewer-pass"}
ROLES = {"admin": "admin", "op": "operator", "viewer": "viewer"}
# Zone: (name, kind, reader as gw/reader, capacity)
ZONES = {
    "gate": ("大门", "muster_point", "gw1/yard", None),
    "lab": ("实验室", "area", "gw1/lab", 4),
    "hall": ("车间", "area", "gw1/hall", 20),
    "store": ("仓库", "area", "gw2/store", 10),
}
# UID: (label, group, where it starts)
TAGS = {
    "A7D966EB": ("张三", "staff", "hall"),
    "0000BEEF": ("李四", "staff", "hall"),
    "12345678": ("王五", "staff", "lab"),
    "CAFE0001": ("泵 7", "asset", "store"),
    "CAFE0002": ("访客 1", "visitor", "hall"),
    "CAFE0003": ("访客 2", "visitor", "hall"),
    "CAFE0004": ("访客 3", "visitor", "hall"),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


class Broker:
    def __init__(self, work):
        self.port = free_port()
        conf = work / "mosquitto.conf"
        lines = [f"listener {self.port} 127.0.0.1", "allow_anonymous true", "persistence false"]
        if os.geteuid() == 0:
            lines.append("user root")
        conf.write_text("\n".join(lines) + "\n")
        self.log = open(work / "mosquitto.log", "wb")
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", str(conf)], stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: socket.create_connection(("127.0.0.1", self.port), timeout=1).close() or True, 10, "mosquitto")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class RealSite:
    """zqsite on its broker; start() and stop() keep the same storage, so a
    stop and start is a restart."""

    def __init__(self, binary, work, zones=None, tags=None, stale_after_s=60, extra_rules=()):
        self.binary = binary
        self.zones = zones or ZONES
        self.tags = tags or TAGS
        self.stale_after_s = stale_after_s
        self.extra_rules = list(extra_rules)
        self.work = Path(work)
        self.broker = Broker(self.work)
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.process = None
        self.epoch = secrets.token_hex(4)
        self.seq = {}
        self.publisher = mqtt.Client(client_id=f"zqsite-web-test-{self.epoch}")
        self.publisher.connect("127.0.0.1", self.broker.port)
        self.publisher.loop_start()
        self._write_config()

    def _write_config(self):
        users = []
        for name, password in PASSWORDS.items():
            pw = self.work / f"{name}.pw"
            pw.write_text(password + "\n")
            pw.chmod(0o600)
            users.append(f"  - {{ name: {name}, role: {ROLES[name]}, password_file: {pw} }}")
        zones = []
        for zid, (name, kind, reader, capacity) in self.zones.items():
            cap = f", capacity: {capacity}" if capacity else ""
            # Enter at the first read, leave only when heard elsewhere: a
            # tag stays where the test last put it.
            zones.append(f"  - {{ id: {zid}, name: {name}, kind: {kind}, readers: [{reader}]{cap}, "
                         "enter_after_s: 0, exit_after_s: 86400 }")
        tags = [f"  - {{ uid: {uid}, label: \"{label}\", group: {group} }}" for uid, (label, group, _) in self.tags.items()]
        (self.work / "zqsite.yaml").write_text("\n".join([
            "site_id: webtest",
            "exit_after_s: 86400",
            f"stale_after_s: {self.stale_after_s}",
            f"broker: {{ url: \"mqtt://127.0.0.1:{self.broker.port}\", base: {BASE}, client_id: zqsite-webtest }}",
            # No static_dir: a zqsite from the build tree finds the bundle built there.
            f"http: {{ listen: \"127.0.0.1:{self.port}\" }}",
            f"storage: {{ url: \"sqlite://{self.work / 'site.db'}\" }}",
            "users:", *users,
            "zones:", *zones,
            "tags:", *tags,
            "rules:",
            "  - { kind: restricted, zone: lab, groups: [visitor] }",
            *self.extra_rules,
        ]) + "\n", encoding="utf-8")

    def start(self):
        self.log = open(self.work / "zqsite.log", "ab")
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=0"))
        self.process = subprocess.Popen([self.binary, "-c", str(self.work / "zqsite.yaml")],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)
        wait_until(lambda: self._status("/healthz") == 200, 30, "zqsite to answer /healthz")
        wait_until(lambda: self.api("GET", "/api/readers") is not None, 10, "zqsite's API")
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)
        self.process = None
        self.log.close()

    def close(self):
        self.stop()
        self.publisher.loop_stop()
        self.publisher.disconnect()
        self.broker.stop()

    def log_tail(self, lines=20):
        try:
            return "\n".join((self.work / "zqsite.log").read_text(errors="replace").splitlines()[-lines:])
        except OSError as error:
            return str(error)

    # --- the API, as a script would use it (HTTP Basic) ---

    def _status(self, path):
        try:
            with urllib.request.urlopen(self.url + path, timeout=5) as r:
                return r.status
        except urllib.error.HTTPError as error:
            return error.code

    def call(self, method, path, user="admin", body=None):
        """(status, parsed JSON or None)."""
        headers = {"Authorization": "Basic " + base64.b64encode(f"{user}:{PASSWORDS[user]}".encode()).decode()}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        request = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                text = r.read()
                return r.status, json.loads(text) if text else None
        except urllib.error.HTTPError as error:
            text = error.read()
            return error.code, json.loads(text) if text else None

    def api(self, method, path, user="admin", body=None):
        status, answer = self.call(method, path, user, body)
        return answer if status < 300 else None

    def counts(self):
        return {zone["id"]: zone["count"] for zone in self.api("GET", "/api/zones")}

    def tag(self, uid):
        return self.api("GET", f"/api/tags/{uid}")

    def alarms(self, state):
        return self.api("GET", f"/api/alarms?state={state}")

    # --- readers ---

    def publish_reads(self, zone, uids, at_ms=None):
        """What the zone's reader heard (now, or at at_ms), as its gateway publishes it."""
        gw, reader = self.zones[zone][2].split("/")
        seq = self.seq[gw] = self.seq.get(gw, 0) + 1
        now_ms = at_ms or int(time.time() * 1000)
        payload = {"gw": gw, "reader": reader, "addr": 1, "epoch": self.epoch, "seq": seq,
                   "ts": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now_ms / 1000)) + f".{now_ms % 1000:03d}Z",
                   "ts_ms": now_ms, "tags": [{"uid": uid, "n": 1} for uid in uids]}
        self.publisher.publish(f"{BASE}/{gw}/readers/{reader}/reads", json.dumps(payload), qos=1).wait_for_publish(5)

    def move(self, uid, zone, wait=True):
        self.publish_reads(zone, [uid])
        if wait:
            wait_until(lambda: (self.tag(uid) or {}).get("zone") == zone, 15, f"{uid} in {zone}")

    def place_everyone(self):
        """Puts every tag where the site starts, reader by reader."""
        by_zone = {}
        for uid, (_, _, zone) in self.tags.items():
            if zone:
                by_zone.setdefault(zone, []).append(uid)
        for zone, uids in by_zone.items():
            self.publish_reads(zone, uids)
        wait_until(lambda: all((self.tag(uid) or {}).get("zone") == zone for uid, (_, _, zone) in self.tags.items() if zone),
                   20, "every tag in its first zone")

    def zone_name(self, zone):
        return self.zones[zone][0]
