#!/usr/bin/python3
"""What a WAN outage's backlog costs a building broker run from
contrib/mosquitto/building-bridge.conf (ports, paths and addresses rewritten
to loopback and a temporary folder, as its test does): memory per queued
message, the size and save time of its persistence file, its restart with
the queue, and how fast the bridge sends the backlog to a central broker
once the centre is back.

    bench/bench_bridge_queue.py [--messages 100000] [--payload 170]

The gateway is played by this script (QoS 1, reads payloads of about
--payload bytes, one gateway's topics); the centre is a mosquitto with the
TLS listener that contrib/mosquitto/README.md describes. Over loopback the
drain rate is the broker's own ceiling; over a WAN it is at most
max_inflight_messages per round trip.
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import paho.mqtt.client as mqtt  # Debian: python3-paho-mqtt

ROOT = Path(__file__).resolve().parent.parent
CONTRIB = ROOT / "contrib/mosquitto"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port: int, proc: subprocess.Popen) -> None:
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"mosquitto ended at start ({proc.args})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"mosquitto did not listen on {port}")


def start(conf: Path, port: int, log: Path) -> subprocess.Popen:
    proc = subprocess.Popen(["mosquitto", "-c", str(conf)], stdout=log.open("a"),
                            stderr=subprocess.STDOUT)
    wait_listening(port, proc)
    return proc


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_pki(d: Path) -> None:
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(d / "ca.key"), "-out",
            str(d / "ca.crt"), "-days", "2", "-subj", "/CN=bench CA")
    (d / "san.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    for name, cn, ext in (("server", "central", ["-extfile", str(d / "san.cnf")]),
                          ("bldg-a", "bldg-a", [])):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(d / f"{name}.key"), "-out",
                str(d / f"{name}.csr"), "-subj", f"/CN={cn}")
        openssl("x509", "-req", "-in", str(d / f"{name}.csr"), "-CA", str(d / "ca.crt"), "-CAkey",
                str(d / "ca.key"), "-CAcreateserial", "-out", str(d / f"{name}.crt"), "-days", "2",
                *ext)


def building_conf(d: Path, port: int, central: int) -> Path:
    text = (CONTRIB / "building-bridge.conf").read_text()
    addr = f"127.0.0.1:{central}"
    swaps = {
        "listener 1883 192.0.2.10": f"listener {port} 127.0.0.1",
        "/var/lib/mosquitto/": f"{d}/building/",
        "/etc/mosquitto/zq83k/gateways.passwd": str(d / "gateways.passwd"),
        "/etc/mosquitto/zq83k/building-gateways.acl": str(CONTRIB / "building-gateways.acl"),
        "central-1.example.net:8883": addr,
        "central-2.example.net:8883": addr,
        "central-3.example.net:8883": addr,
        "/etc/mosquitto/zq83k/central-ca.crt": str(d / "ca.crt"),
        "/etc/mosquitto/zq83k/bldg-a.crt": str(d / "bldg-a.crt"),
        "/etc/mosquitto/zq83k/bldg-a.key": str(d / "bldg-a.key"),
    }
    for old, new in swaps.items():
        if old not in text:
            sys.exit(f"the shipped configuration no longer has {old!r}")
        text = text.replace(old, new)
    (d / "building").mkdir()
    conf = d / "building.conf"
    conf.write_text(("user root\n" if os.geteuid() == 0 else "") + text)
    return conf


def central_conf(d: Path, bridge_port: int | None, site_port: int) -> Path:
    """The centre, with the bridges' listener only when bridge_port is given."""
    (d / "central").mkdir(exist_ok=True)
    (d / "central.acl").write_text(
        "user bldg-a\ntopic write zq83k/#\ntopic write zq83k-bridges/bldg-a/#\n"
        "topic read zq83k/+/replay\n")
    text = ("user root\n" if os.geteuid() == 0 else "") + f"""per_listener_settings true
persistence true
persistence_location {d}/central/
max_queued_messages 0
listener {site_port} 127.0.0.1
allow_anonymous true
"""
    if bridge_port is not None:
        text += f"""listener {bridge_port} 127.0.0.1
cafile {d}/ca.crt
certfile {d}/server.crt
keyfile {d}/server.key
require_certificate true
use_identity_as_username true
acl_file {d}/central.acl
"""
    conf = d / "central.conf"
    conf.write_text(text)
    return conf


def publish(port: int, n: int, payload_size: int) -> float:
    """Publishes n reads messages at QoS 1 and waits for every PUBACK."""
    # At most a window of messages handed to the client unacknowledged: its
    # queue is searched on every acknowledgement, and a long one would make
    # the publisher, not the broker, the figure.
    window = threading.Semaphore(1000)
    c = mqtt.Client(client_id="bench-gw", protocol=mqtt.MQTTv311)
    c.username_pw_set("gw-bench", "bench")
    c.max_inflight_messages_set(100)
    c.on_publish = lambda *_: window.release()
    c.connect("127.0.0.1", port)
    c.loop_start()
    def body(seq: int, pad: str) -> str:
        return json.dumps({"gw": "gw-bench", "epoch": "0123456789abcdef", "reader": "r1",
                           "addr": 1, "seq": seq, "ts": "2026-12-17T06:52:43.123Z",
                           "ts_ms": 1797540763123, "tags": [{"uid": "A7D966EB", "n": 3}],
                           "pad": pad})

    pad = "X" * max(0, payload_size - len(body(n, "")))
    start = time.monotonic()
    for seq in range(n):
        window.acquire()
        c.publish("zq83k/gw-bench/readers/r1/reads", body(seq, pad), qos=1)
    for _ in range(1000):
        window.acquire()
    took = time.monotonic() - start
    c.disconnect()
    c.loop_stop()
    return took


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--payload", type=int, default=170)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench-bridge-") as tmp:
        d = Path(tmp)
        make_pki(d)
        subprocess.run(["mosquitto_passwd", "-c", "-b", str(d / "gateways.passwd"), "gw-bench",
                        "bench"], check=True)
        b_port, c_bridge, c_site = free_port(), free_port(), free_port()
        # The site's persistent session exists on the centre before any
        # bridge can reach it, so that it misses nothing of the backlog.
        central = start(central_conf(d, None, c_site), c_site, d / "central.log")
        got = 0
        link_up = 0.0
        last = 0.0
        done = threading.Event()
        subscribed = threading.Event()

        def on_message(_c, _u, m) -> None:
            nonlocal got, link_up, last
            if m.topic.startswith("zq83k-bridges/"):
                if m.payload == b"1" and not link_up:
                    link_up = time.monotonic()
                return
            got += 1
            last = time.monotonic()
            if got >= args.messages:
                done.set()

        site = mqtt.Client(client_id="bench-site", clean_session=False, protocol=mqtt.MQTTv311)
        site.on_message = on_message
        site.on_connect = lambda c, *_: c.subscribe([("zq83k/#", 1), ("zq83k-bridges/#", 1)])
        site.on_subscribe = lambda *_: subscribed.set()
        site.reconnect_delay_set(1, 1)
        site.connect("127.0.0.1", c_site)
        site.loop_start()
        if not subscribed.wait(20):
            sys.exit("the site client did not subscribe")
        central.terminate()
        central.wait(30)

        # The WAN is down (nothing answers at the centre's bridge port) while
        # the gateway publishes.
        b_conf = building_conf(d, b_port, c_bridge)
        building = start(b_conf, b_port, d / "building.log")
        time.sleep(1)
        rss0 = rss_kib(building.pid)
        took = publish(b_port, args.messages, args.payload)
        time.sleep(1)
        rss1 = rss_kib(building.pid)

        start_stop = time.monotonic()
        building.terminate()
        building.wait(60)
        stop_s = time.monotonic() - start_stop
        db = d / "building/mosquitto.db"
        db_bytes = db.stat().st_size if db.exists() else 0
        start_up = time.monotonic()
        building = start(b_conf, b_port, d / "building.log")
        up_s = time.monotonic() - start_up

        # The centre is back.
        central = start(central_conf(d, c_bridge, c_site), c_site, d / "central.log")
        done.wait(600)
        site.loop_stop()
        central.terminate()
        building.terminate()
        central.wait(30)
        building.wait(30)

        print(f"{args.messages} messages of {args.payload} bytes queued in {took:.1f} s; "
              f"building broker RSS {rss0} -> {rss1} KiB "
              f"({(rss1 - rss0) * 1024 / args.messages:.0f} bytes a message)")
        print(f"persistence file {db_bytes / 1048576:.1f} MiB "
              f"({db_bytes / args.messages:.0f} bytes a message); stop with save {stop_s:.2f} s, "
              f"start with the queue {up_s:.2f} s")
        if got < args.messages or not link_up:
            sys.exit(f"only {got} of {args.messages} arrived at the centre")
        drain = last - link_up
        print(f"backlog at the centre {drain:.1f} s after the bridge connected "
              f"({args.messages / drain:.0f} messages/s over loopback TLS)")


if __name__ == "__main__":
    main()
