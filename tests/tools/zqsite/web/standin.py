"""A test-only stand-in for zqsite's HTTP side, until the page can be tested
against the real service: it serves the built dashboard and answers in the
shapes zqsite's routes answer in (login, session, zones, tags, alarms, muster,
readers, users, audit, events), plus the few the page still needs from it
(tools/zqsite/web/API-NEEDS.md: tag search, the floor plan), with state the
tests change directly. Loopback only; every request is logged so a test can
see what the page asked for.
"""

import base64
import http.server
import itertools
import json
import mimetypes
import secrets
import socket
import threading
import time
import urllib.parse
from datetime import datetime, timedelta, timezone
from pathlib import Path

ROLE_RANK = {"viewer": 0, "operator": 1, "admin": 2}


def iso(moment):
    """ISO-8601 UTC with milliseconds, as zqsite writes times."""
    utc = moment.astimezone(timezone.utc)
    return f"{utc:%Y-%m-%dT%H:%M:%S}.{utc.microsecond // 1000:03d}Z"


def now():
    return datetime.now(timezone.utc)


class Site:
    """The state behind the API: zones, tags, alarms, a muster, readers and the event log."""

    def __init__(self):
        self.lock = threading.Condition()
        self.users = {
            "admin": ("admin-pass", "admin"),
            "op": ("op-pass", "operator"),
            "viewer": ("viewer-pass", "viewer"),
        }
        self.sessions = {}
        self.zones = [
            {"id": "gate", "name": "大门", "kind": "muster_point", "capacity": None},
            {"id": "lab", "name": "实验室", "kind": "area", "capacity": 4},
            {"id": "hall", "name": "车间", "kind": "area", "capacity": 20},
            {"id": "store", "name": "仓库", "kind": "area", "capacity": 10},
        ]
        self.blind = set()
        start = now() - timedelta(hours=2)
        people = [("A7D966EB", "张三", "staff", "hall"), ("0000BEEF", "李四", "staff", "hall"),
                  ("12345678", "王五", "staff", "lab"), ("CAFE0001", "泵 7", "asset", "store"),
                  ("CAFE0002", "访客 1", "visitor", "hall")]
        self.tags = {}
        self.visits = []
        for uid, label, group, zone in people:
            self.tags[uid] = {"uid": uid, "label": label, "group": group, "zone": zone, "since": start, "last_seen": now()}
            self.visits.append({"uid": uid, "zone": "gate", "entered": start - timedelta(minutes=20), "left": start})
            self.visits.append({"uid": uid, "zone": zone, "entered": start, "left": None})
        self.alarms = []
        self.alarm_ids = itertools.count(1)
        self.muster = None
        self.readers = [
            {"gw": "gw1", "online": True, "since": iso(start), "readers": [
                {"reader": "yard", "online": True, "since": iso(start)},
                {"reader": "line/1", "online": False, "since": iso(now())}]},
            {"gw": "gw2", "online": None, "since": None, "readers": [{"reader": "dock", "online": True, "since": iso(start)}]},
        ]
        self.plan = {"image": None, "width": 0, "height": 0, "shapes": []}
        self.plan_image = None
        self.events = []  # (id, json text)
        self.audit_log = []
        self.muster_ids = itertools.count(1)
        self.event_ids = itertools.count(1)
        self.last_event_ids_heard = []  # what reconnecting clients said they had seen

    # --- changes the tests make, each followed by its live event ---

    def publish(self, event):
        with self.lock:
            eid = next(self.event_ids)
            event = {**event, "id": eid, "ts": iso(now())}
            self.events.append((eid, json.dumps(event, ensure_ascii=False)))
            self.lock.notify_all()

    def audit(self, user, action, detail):
        with self.lock:
            self.audit_log.append({"id": len(self.audit_log) + 1, "ts": iso(now()), "user": user, "action": action, "detail": detail})

    def move(self, uid, zone):
        with self.lock:
            tag = self.tags[uid]
            moment = now()
            before = tag["zone"]
            for visit in self.visits:
                if visit["uid"] == uid and visit["left"] is None:
                    visit["left"] = moment
            tag["zone"], tag["since"], tag["last_seen"] = zone, moment, moment
            if zone:
                self.visits.append({"uid": uid, "zone": zone, "entered": moment, "left": None})
            if self.muster and zone and self.zone(zone)["kind"] == "muster_point":
                self.muster["accounted"].add(uid)
        self.publish({"type": "moved" if before and zone else ("entered" if zone else "off_site"), "uid": uid, "zone": zone, "from": before})

    def raise_alarm(self, kind, uid=None, zone=None, detail=None):
        with self.lock:
            alarm = {"id": next(self.alarm_ids), "kind": kind, "state": "active", "uid": uid, "zone": zone,
                     "raised": iso(now()), "acknowledged": None, "acknowledged_by": None,
                     "comment": None, "cleared": None, "detail": detail or {}}
            self.alarms.append(alarm)
        self.publish({"type": "alarm", "alarm": dict(alarm)})
        return alarm["id"]

    def zone(self, zone_id):
        return next(z for z in self.zones if z["id"] == zone_id)

    # --- views the API gives ---

    def zone_list(self):
        counts = {}
        for tag in self.tags.values():
            if tag["zone"]:
                counts[tag["zone"]] = counts.get(tag["zone"], 0) + 1
        return [{**z, "count": counts.get(z["id"], 0), "blind": z["id"] in self.blind} for z in self.zones]

    def tag_view(self, tag):
        return {"uid": tag["uid"], "label": tag["label"], "group": tag["group"],
                "state": "on_site" if tag["zone"] else "off_site", "zone": tag["zone"],
                "since": iso(tag["since"]), "last_seen": iso(tag["last_seen"])}

    def muster_view(self):
        if not self.muster:
            return {"state": "idle"}
        m = self.muster
        missing = [{"uid": uid, "label": self.tags[uid]["label"], "last_zone": self.tags[uid]["zone"],
                    "last_seen": iso(self.tags[uid]["last_seen"])} for uid in m["list"] if uid not in m["accounted"]]
        total, accounted = len(m["list"]), len(m["accounted"])
        return {"state": "running", "id": m["id"], "started": iso(m["started"]),
                "elapsed_s": (now() - m["started"]).total_seconds(), "total": total, "accounted": accounted,
                "percent": 100.0 if not total else 100.0 * accounted / total, "missing": missing}

    def muster_report(self, m, ended):
        return {"id": m["id"], "started": iso(m["started"]), "ended": iso(ended), "started_by": m["by"],
                "total": len(m["list"]), "accounted": len(m["accounted"]),
                "people": [{"uid": uid, "label": self.tags[uid]["label"], "accounted": uid in m["accounted"]} for uid in m["list"]]}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zqsite-standin"

    def log_message(self, *args):
        pass

    @property
    def site(self):
        return self.server.site

    def setup(self):
        super().setup()
        self.server.connections.add(self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.connections.discard(self.connection)

    # --- plumbing ---

    def send_empty(self, status=204, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def send_json(self, status, body, headers=()):
        data = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def send_error_json(self, status, code, message):
        self.send_json(status, {"error": {"code": code, "message": message}})

    def body(self):
        return self.request_body

    def json_body(self):
        try:
            return json.loads(self.body() or b"{}")
        except ValueError:
            return None

    def session(self):
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            name, _, password = base64.b64decode(auth[6:]).decode().partition(":")
            user = self.site.users.get(name)
            if user and user[0] == password:
                return {"user": name, "role": user[1], "csrf": None, "basic": True}
            return None
        for part in self.headers.get("Cookie", "").split(";"):
            key, _, value = part.strip().partition("=")
            if key == "zqsite_session":
                return self.site.sessions.get(value)
        return None

    def handle_request(self, method):
        self.server.requests.append((method, self.path, self.headers.get("Host")))
        self.server.busy[threading.get_ident()] = (method, self.path)
        try:
            self.answer(method)
        finally:
            self.server.busy.pop(threading.get_ident(), None)

    def answer(self, method):
        # Read whatever the request carries even when refusing it: left in the
        # stream, it would be taken for the next request on the connection.
        length = int(self.headers.get("Content-Length") or 0)
        self.request_body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]
        if not parts or parts[0] != "api":
            return self.static(url.path) if method == "GET" else self.send_error_json(405, "method", "not allowed")
        if parts[1:] == ["login"] and method == "POST":
            return self.login()
        session = self.session()
        if session is None:
            return self.send_error_json(401, "unauthenticated", "log in first")
        if method != "GET" and not session.get("basic") and self.headers.get("X-CSRF-Token") != session["csrf"]:
            return self.send_error_json(403, "csrf", "missing or wrong X-CSRF-Token")
        if (method != "GET" and self.request_body and parts[1:] != ["plan", "image"]
                and not (self.headers.get("Content-Type") or "").startswith("application/json")):
            return self.send_error_json(400, "bad_request", "the body must be application/json")
        return self.api(method, parts[1:], query, session)

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def do_PUT(self):
        self.handle_request("PUT")

    def do_DELETE(self):
        self.handle_request("DELETE")

    def static(self, path):
        root = self.server.web_root
        name = "index.html" if path in ("", "/") else path.lstrip("/")
        target = (root / name).resolve()
        if root not in target.parents or not target.is_file():
            return self.send_error_json(404, "not_found", path)
        data = target.read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", mimetypes.guess_type(str(target))[0] or "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def login(self):
        body = self.json_body()
        if not isinstance(body, dict) or set(body) - {"user", "password"}:
            return self.send_error_json(400, "bad_request", "the body is not a JSON object of user and password")
        user = self.site.users.get(body.get("user"))
        if not user or user[0] != body.get("password"):
            return self.send_error_json(401, "unauthorized", "wrong user or password")
        token, csrf = secrets.token_hex(16), secrets.token_hex(16)
        self.site.sessions[token] = {"user": body["user"], "role": user[1], "csrf": csrf}
        self.send_json(200, {"user": body["user"], "csrf": csrf},
                       [("Set-Cookie", f"zqsite_session={token}; Path=/; HttpOnly; SameSite=Strict")])

    def need(self, session, role):
        if ROLE_RANK[session["role"]] < ROLE_RANK[role]:
            self.send_error_json(403, "forbidden", f"needs the {role} role")
            return False
        return True

    # --- the API ---

    def api(self, method, parts, query, session):
        site = self.site
        route = (method, *parts)
        with site.lock:
            if route == ("GET", "session"):
                return self.send_json(200, {"user": session["user"], "role": session["role"], "csrf": session["csrf"]})
            if route == ("POST", "logout"):
                for token, held in list(site.sessions.items()):
                    if held is session:
                        del site.sessions[token]
                return self.send_empty(204, [("Set-Cookie", "zqsite_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0")])
            if route == ("GET", "zones"):
                return self.send_json(200, site.zone_list())
            if method == "GET" and len(parts) == 3 and parts[0] == "zones" and parts[2] == "tags":
                tags = [{"uid": t["uid"], "label": t["label"], "group": t["group"], "since": iso(t["since"])}
                        for t in site.tags.values() if t["zone"] == parts[1]]
                return self.send_json(200, tags)
            if route == ("GET", "tags"):
                q = query.get("q", "").lower()
                return self.send_json(200, [{"uid": t["uid"], "label": t["label"], "group": t["group"]}
                                            for t in site.tags.values() if q in t["uid"].lower() or q in t["label"].lower()])
            if method == "GET" and len(parts) == 2 and parts[0] == "tags":
                tag = site.tags.get(parts[1].upper())
                return self.send_json(200, site.tag_view(tag)) if tag else self.send_error_json(404, "not_found", "no such tag")
            if method == "GET" and len(parts) == 3 and parts[0] == "tags" and parts[2] == "visits":
                return self.send_json(200, [{"zone": v["zone"], "entered": iso(v["entered"]), "left": iso(v["left"]) if v["left"] else None}
                                            for v in site.visits if v["uid"] == parts[1].upper()])
            if route == ("GET", "alarms"):
                state = query.get("state")
                return self.send_json(200, [a for a in reversed(site.alarms) if not state or a["state"] == state])
            if method == "POST" and len(parts) == 3 and parts[0] == "alarms" and parts[2] == "ack":
                if not self.need(session, "operator"):
                    return None
                alarm = next((a for a in site.alarms if str(a["id"]) == parts[1]), None)
                if not alarm:
                    return self.send_error_json(404, "not_found", "no such alarm")
                if alarm["state"] != "active":
                    return self.send_error_json(409, "not_active", "already acknowledged")
                comment = (self.json_body() or {}).get("comment")
                if not comment:
                    return self.send_error_json(400, "comment", "a comment is required")
                alarm.update(state="acknowledged", acknowledged_by=session["user"], acknowledged=iso(now()), comment=comment)
                site.audit(session["user"], "alarm.acknowledged", {"alarm": alarm["id"]})
                site.publish({"type": "alarm", "alarm": dict(alarm)})
                return self.send_empty(204)
            if route == ("GET", "muster"):
                return self.send_json(200, site.muster_view())
            if route == ("POST", "muster"):
                if not self.need(session, "operator"):
                    return None
                if site.muster:
                    return self.send_error_json(409, "muster_active", "a muster is already running")
                on_site = [uid for uid, t in site.tags.items() if t["zone"]]
                site.muster = {"id": next(site.muster_ids), "started": now(), "by": session["user"], "list": on_site,
                               "accounted": {uid for uid in on_site if site.zone(site.tags[uid]["zone"])["kind"] == "muster_point"}}
                site.audit(session["user"], "muster.started", {"muster": site.muster["id"], "total": len(on_site)})
                site.publish({"type": "muster", "event": "started", "muster": site.muster["id"]})
                return self.send_json(201, site.muster_view())
            if route == ("POST", "muster", "end"):
                if not self.need(session, "operator"):
                    return None
                if not site.muster:
                    return self.send_error_json(409, "conflict", "no muster is running")
                report = site.muster_report(site.muster, now())
                site.muster = None
                site.audit(session["user"], "muster.ended", {"muster": report["id"]})
                site.publish({"type": "muster", "event": "ended", "report": report})
                return self.send_json(200, report)
            if route == ("GET", "readers"):
                return self.send_json(200, site.readers)
            if route == ("GET", "plan"):
                return self.send_json(200, site.plan)
            if route == ("GET", "plan", "image"):
                if not site.plan_image:
                    return self.send_error_json(404, "not_found", "no plan image")
                kind, data = site.plan_image
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return None
            if route == ("PUT", "plan", "image"):
                if not self.need(session, "admin"):
                    return None
                kind = self.headers.get("Content-Type") or ""
                if kind not in ("image/png", "image/jpeg", "image/webp", "image/svg+xml"):
                    return self.send_error_json(400, "bad_request", "not an image type the plan takes")
                site.plan_image = (kind, self.request_body)
                site.plan["image"] = "/api/plan/image"
                return self.send_empty(204)
            if route == ("PUT", "plan"):
                if not self.need(session, "admin"):
                    return None
                body = self.json_body() or {}
                known = {z["id"] for z in site.zones}
                for shape in body.get("shapes", []):
                    if shape.get("zone") not in known or len(shape.get("points", [])) < 3:
                        return self.send_error_json(400, "bad_request", f"bad shape for zone {shape.get('zone')!r}")
                site.plan.update(width=body["width"], height=body["height"], shapes=body.get("shapes", []))
                site.audit(session["user"], "plan.put", {"shapes": len(site.plan["shapes"])})
                site.publish({"type": "plan"})
                return self.send_json(200, site.plan)
            if method == "PUT" and len(parts) == 2 and parts[0] == "tags":
                if not self.need(session, "admin"):
                    return None
                body = self.json_body()
                if not isinstance(body, dict) or set(body) - {"label", "group", "from"}:
                    return self.send_error_json(400, "bad_request", "unknown field")
                uid = parts[1].upper()
                tag = site.tags.setdefault(uid, {"uid": uid, "label": "", "group": "", "zone": None, "since": now(), "last_seen": now()})
                tag.update(label=body.get("label") or tag["label"], group=body.get("group") or tag["group"])
                site.audit(session["user"], "tag.put", {"uid": uid, **body})
                return self.send_json(200, site.tag_view(tag))
            if route == ("GET", "users"):
                if self.need(session, "admin"):
                    return self.send_json(200, [{"name": n, "role": r, "from_config": n == "admin"} for n, (_, r) in site.users.items()])
                return None
            if method in ("PUT", "DELETE") and len(parts) == 2 and parts[0] == "users":
                if not self.need(session, "admin"):
                    return None
                name = parts[1]
                if method == "DELETE":
                    if name not in site.users:
                        return self.send_error_json(404, "not_found", "no such user")
                    del site.users[name]
                    site.audit(session["user"], "user.removed", {"name": name})
                    return self.send_empty(204)
                body = self.json_body() or {}
                if body.get("role") not in ROLE_RANK:
                    return self.send_error_json(400, "bad_request", "'role' is not one of viewer, operator, admin")
                if name not in site.users and len(body.get("password") or "") < 8:
                    return self.send_error_json(400, "bad_request", "a new user needs a 'password' of 8 or more bytes")
                site.users[name] = (body.get("password") or site.users[name][0], body["role"])
                site.audit(session["user"], "user.put", {"name": name, "role": body["role"]})
                return self.send_empty(204)
            if route == ("GET", "audit"):
                if self.need(session, "admin"):
                    before = int(query.get("before") or 1 << 62)
                    return self.send_json(200, [e for e in reversed(site.audit_log) if e["id"] < before][:500])
                return None
            if route == ("GET", "reports", "visits.csv"):
                rows = ["uid,label,zone,entered,left"] + [
                    f"{v['uid']},{site.tags[v['uid']]['label']},{v['zone']},{iso(v['entered'])},{iso(v['left']) if v['left'] else ''}"
                    for v in site.visits if not query.get("uid") or v["uid"] == query["uid"]]
                data = ("\n".join(rows) + "\n").encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/csv; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return None
        if route == ("GET", "events"):
            return self.events(query)
        return self.send_error_json(404, "not_found", "/".join(parts))

    def events(self, query):
        site = self.site
        last = self.headers.get("Last-Event-ID") or query.get("last_event_id")
        if last:
            site.last_event_ids_heard.append(last)
        with site.lock:
            position = len(site.events)
            if last and last.isdigit():
                position = next((i for i, (eid, _) in enumerate(site.events) if eid > int(last)), len(site.events))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(b"retry: 1000\n\n")
            self.wfile.flush()
            quiet_since = time.monotonic()
            while not self.server.stopping.is_set():
                with site.lock:
                    if position >= len(site.events):
                        site.lock.wait(0.25)
                    pending = site.events[position:]
                    position += len(pending)
                for eid, text in pending:
                    self.wfile.write(f"id: {eid}\ndata: {text}\n\n".encode())
                # A comment now and then finds a client that has gone (as
                # zqsite's own keep-alive does): only a write notices.
                if pending or time.monotonic() - quiet_since > 1.0:
                    if not pending:
                        self.wfile.write(b":\n\n")
                    quiet_since = time.monotonic()
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


class StandIn:
    """One listening server on 127.0.0.1; stop() drops every connection, as a
    zqsite restart would, and start() listens again on the same port."""

    def __init__(self, site, web_root, port=0):
        self.site, self.web_root, self.port = site, Path(web_root).resolve(), port
        self.requests = []
        self.busy = {}
        self.server = None

    def in_flight(self):
        return list(self.busy.values())

    def start(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        server.daemon_threads = True
        server.site, server.web_root, server.requests = self.site, self.web_root, self.requests
        server.stopping = threading.Event()
        server.connections = set()
        server.busy = self.busy
        self.port = server.server_address[1]
        self.server = server
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
        return self

    def stop(self):
        self.server.stopping.set()
        with self.site.lock:
            self.site.lock.notify_all()
        self.server.shutdown()
        self.server.server_close()
        # Kept-alive connections would otherwise go on answering: a restarted
        # zqsite drops them all.
        for connection in list(self.server.connections):
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        time.sleep(0.3)  # the event streams notice within a wait of 0.25 s

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"


if __name__ == "__main__":
    import sys
    stand_in = StandIn(Site(), sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 8470).start()
    print(f"serving {stand_in.url} (admin/admin-pass, op/op-pass, viewer/viewer-pass)", flush=True)
    threading.Event().wait()
