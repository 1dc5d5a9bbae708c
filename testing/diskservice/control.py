"""The control API on its own loopback port: inspection of the users' disks, their
settings, the clock, and the scripted faults. JSON in, JSON out (see README.md)."""

import http.server
import json
import re

import faults as faultlib
import server
from store import CONFIG_RANGES

MAX_BODY = 1 << 20
TRANSFER_SETTINGS = {"/uploads/fail": ("count", "fail_uploads"),
                     "/throttle": ("bytes_per_second", "throttle")}
USER_PATH = re.compile(r"/users/(\d{1,10})/(tree|config)")


def tree(user):
    def node_doc(node):
        doc = {"kind": node["kind"], "name": node["name"], "ctime": node["ctime"],
               "mtime": node["mtime"], "extra": node["extra"]}
        if node["kind"] == "folder":
            doc["id"] = node["id"]
            doc["children"] = [node_doc(n) for n in user.children(node["id"])]
        else:
            doc.update(key=node["id"], size=node["size"], completed=node["completed"],
                       sha1=node["sha1"], md5=node["md5"], server_key=node["server_key"],
                       ticket=node["ticket"])
        return doc

    return {"uin": user.uin, "time": user.mtime, "ctime": user.ctime,
            "file_count": user.file_count(), "used_space": user.used_space(),
            "applied": user.applied, "imported": user.imported,
            "root": node_doc(user.nodes[user.root])}


def config_doc(user):
    doc = {k: v for k, v in user.config.items() if k != "signature_sha256"}
    doc["signature_set"] = bool(user.config["signature_sha256"])
    return doc


def set_config(user, changes):
    if not isinstance(changes, dict):
        raise ValueError("settings are a JSON object")
    updated = dict(user.config)
    for name, value in changes.items():
        if name == "blob":
            try:
                if len(bytes.fromhex(value)) > 0xFFFF:
                    raise ValueError
            except (TypeError, ValueError):
                raise ValueError("blob must be hex text of at most 65535 bytes")
            updated["blob"] = value.lower()
        elif name == "signature":
            if not isinstance(value, str):
                raise ValueError("signature must be text")
            updated["signature_sha256"] = server.signature_digest(value) if value else ""
        elif name in CONFIG_RANGES:
            if not isinstance(value, int) or isinstance(value, bool) \
                    or not 0 <= value <= CONFIG_RANGES[name]:
                raise ValueError("%s must be an integer from 0 to %d" % (name, CONFIG_RANGES[name]))
            updated[name] = value
        else:
            raise ValueError("unknown setting " + name)
    user.config = updated


class ControlHandler(http.server.BaseHTTPRequestHandler):
    service = None
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, doc):
        body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        text = self.headers.get("Content-Length", "0")
        if not text.isdigit() or int(text) > MAX_BODY:
            raise ValueError("bad Content-Length")
        raw = self.rfile.read(int(text))
        return json.loads(raw) if raw.strip() else {}

    def route(self, method):
        store, faults = self.service.store, self.service.faults
        path = self.path.split("?", 1)[0]
        doc = self.body() if method in ("POST", "DELETE") else None
        m = USER_PATH.fullmatch(path)
        if m:
            uin = int(m.group(1))
            if uin > 0xFFFFFFFF:
                raise ValueError("user numbers are 32-bit")
            with store.lock:
                user = store.user(uin)
                if m.group(2) == "tree" and method == "GET":
                    return tree(user)
                if m.group(2) == "config" and method == "GET":
                    return config_doc(user)
                if m.group(2) == "config" and method == "POST":
                    set_config(user, doc)
                    user.save()
                    return config_doc(user)
        elif path == "/faults" and method == "GET":
            return faults.state()
        elif path == "/faults" and method == "POST":
            checked = [faultlib.check_fault(f) for f in (doc if isinstance(doc, list) else [doc])]
            for f in checked:
                faults.add(f)
            return faults.state()
        elif path == "/faults" and method == "DELETE":
            faults.clear()
            return faults.state()
        elif path == "/release" and method == "POST":
            faults.release()
            return faults.state()
        elif path == "/wait-held" and method == "POST":
            count, seconds = doc.get("count", 1), doc.get("seconds", 30)
            if not isinstance(count, int) or not isinstance(seconds, (int, float)) \
                    or not 0 <= seconds <= 300:
                raise ValueError("count is an integer, seconds at most 300")
            return {"held": faults.wait_held(count, seconds)}
        elif path in TRANSFER_SETTINGS and method == "POST":
            field, attribute = TRANSFER_SETTINGS[path]
            value = doc.get(field)
            if not isinstance(value, int) or isinstance(value, bool) or value < 0:
                raise ValueError("%s must be a non-negative integer" % field)
            with faults.lock:
                setattr(faults, attribute, value)
            return faults.state()
        elif path == "/clock" and method == "POST":
            t = doc.get("time")
            if t is not None and (not isinstance(t, int) or isinstance(t, bool) or t < 0):
                raise ValueError("time must be a non-negative integer or null")
            with store.lock:
                store.fixed_clock = t
            return {"time": t}
        raise LookupError(path)

    def serve(self, method):
        try:
            self.answer(200, self.route(method))
        except LookupError:
            self.answer(404, {"error": "no such control call"})
        except ValueError as e:  # json.JSONDecodeError is one
            self.answer(400, {"error": str(e)})

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_DELETE(self):
        self.serve("DELETE")


class ControlServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
