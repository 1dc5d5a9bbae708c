"""The transfer endpoints: uploads by server key, ranged downloads by ticket.

  PUT|POST /upload/<server key hex>?offset=N   body: the file's bytes from offset N
  GET      /upload/<server key hex>            how many bytes the service holds
  GET|HEAD /download/<download key hex>[/<name>][?...]   Cookie: <name>=<value>

See README.md for the answers.
"""

import json
import re
import time
import urllib.parse

import httpio
from httpio import HttpError

CHUNK = 1 << 16
KEY_TEXT = re.compile(r"[0-9a-fA-F]{2,1024}")
RANGE = re.compile(r"bytes=(\d*)-(\d*)")


class Pace:
    """Holds a transfer to `rate` bytes per second (0: no limit)."""

    def __init__(self, rate):
        self.rate, self.start, self.done = rate, time.monotonic(), 0

    def chunk(self):
        return min(CHUNK, max(1, self.rate // 10)) if self.rate else CHUNK

    def moved(self, n):
        self.done += n
        if self.rate:
            ahead = self.done / self.rate - (time.monotonic() - self.start)
            if ahead > 0:
                time.sleep(ahead)


def json_answer(status, doc, keep_alive=True):
    return httpio.response(status, json.dumps(doc).encode(), keep_alive=keep_alive,
                           content_type="application/json")


def key_of(segment):
    if not KEY_TEXT.fullmatch(segment) or len(segment) % 2:
        raise HttpError(404, "no such key")
    return segment.lower()


def progress(node):
    return {"received": node["completed"], "size": node["size"],
            "complete": node["completed"] == node["size"]}


def find(store, index, key):
    """(user, node) for a key of `index`, or 404; the store lock must be held."""
    found = index.get(key)
    if found is None:
        raise HttpError(404, "no such key")
    user = store.users[found[0]]
    return user, user.nodes[found[1]]


def upload_status(service, key):
    with service.store.lock:
        _, node = find(service.store, service.store.server_keys, key)
        return json_answer(200, dict(progress(node), busy=key in service.store.active_uploads))


def offset_of(query):
    values = urllib.parse.parse_qs(query, keep_blank_values=True).get("offset", ["0"])
    if len(values) != 1 or not values[0].isdigit() or len(values[0]) > 19:
        raise HttpError(400, "bad offset")
    return int(values[0])


def upload(service, handler, req, key, query):
    """Writes the body at its offset; the file completes when its last byte arrives
    and its SHA-1 matches the one given with the upload slot."""
    store, faults = service.store, service.faults
    offset = offset_of(query)
    length = req.content_length(1 << 62)
    if faults.take_upload_failure():
        raise HttpError(503, "upload refused by a scripted fault")
    with store.lock:
        user, node = find(store, store.server_keys, key)
        if key in store.active_uploads:
            raise HttpError(409, "another upload of this file is running")
        if offset > node["completed"] or offset + length > node["size"]:
            raise HttpError(409, "bytes %d to %d do not continue the %d bytes held of %d"
                            % (offset, offset + length, node["completed"], node["size"]))
        blob = open(user.blob_path(node["id"]), "r+b")
        store.active_uploads.add(key)
    try:
        if req.headers.get("expect", "").lower() == "100-continue":
            handler.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        with blob:
            blob.truncate(offset)
            blob.seek(offset)
            with store.lock:
                node["completed"] = offset
            pace = Pace(faults.throttle)
            left = length
            while left:
                data = handler.rfile.read(min(left, pace.chunk()))
                if not data:
                    break
                blob.write(data)
                left -= len(data)
                with store.lock:
                    node["completed"] += len(data)
                pace.moved(len(data))
        with store.lock:
            if user.nodes.get(node["id"]) is not node:
                raise HttpError(404, "the file was deleted during the upload")
            if left:
                user.save()
                raise ConnectionError("connection ended inside the upload")
            status = 200
            if node["completed"] == node["size"]:
                if store.verify(user, node):
                    store.unindex(node)
                    node["server_key"] = None
                    store.stamp(user, user.parent_of(node))
                else:
                    open(user.blob_path(node["id"]), "wb").close()
                    node["completed"] = 0
                    status = 409
            user.save()
            doc = progress(node)
            if status == 409:
                doc["error"] = "SHA-1 mismatch, the received bytes were dropped"
            return json_answer(status, doc, req.keep_alive)
    finally:
        with store.lock:
            store.active_uploads.discard(key)


def byte_range(text, size):
    """(first, last) of a single "bytes=" range, None for the whole file; an
    unsatisfiable range raises 416. A malformed one is ignored, as HTTP allows."""
    m = RANGE.fullmatch(text.strip()) if text else None
    if m is None or (not m.group(1) and not m.group(2)):
        return None
    if not m.group(1):
        n = int(m.group(2))
        if n == 0 or size == 0:
            raise HttpError(416)
        return max(0, size - n), size - 1
    first = int(m.group(1))
    if first >= size:
        raise HttpError(416)
    last = int(m.group(2)) if m.group(2) else size - 1
    if last < first:
        return None
    return first, min(last, size - 1)


def cookies(header):
    out = {}
    for part in header.split(";"):
        name, sep, value = part.strip().partition("=")
        if sep:
            out[name.strip()] = value.strip()
    return out


def download(service, handler, req, key):
    store = service.store
    with store.lock:
        user, node = find(store, store.tickets, key)
        ticket = node["ticket"]
        if cookies(req.headers.get("cookie", "")).get(ticket["cookie_name"]) != ticket["cookie_value"]:
            raise HttpError(403, "the ticket's cookie is missing")
        size = node["size"]
        blob = open(user.blob_path(node["id"]), "rb")
    with blob:
        try:
            span = byte_range(req.headers.get("range"), size)
        except HttpError:
            handler.wfile.write(httpio.response(
                416, headers=[("Content-Range", "bytes */%d" % size)], keep_alive=req.keep_alive))
            return req.keep_alive
        headers = [("Accept-Ranges", "bytes"), ("Content-Type", "application/octet-stream")]
        if span is None:
            status, first, count = 200, 0, size
        else:
            status, first, count = 206, span[0], span[1] - span[0] + 1
            headers.append(("Content-Range", "bytes %d-%d/%d" % (span[0], span[1], size)))
        headers.append(("Content-Length", str(count)))
        handler.wfile.write(httpio.head(status, headers, req.keep_alive))
        if req.method == "HEAD":
            return req.keep_alive
        blob.seek(first)
        pace = Pace(service.faults.throttle)
        while count:
            data = blob.read(min(count, pace.chunk()))
            if not data:
                raise ConnectionError("file shorter than its size")
            handler.wfile.write(data)
            count -= len(data)
            pace.moved(len(data))
    return req.keep_alive
