"""The service's HTTP front: protocol requests ("POST /") and the transfer endpoints,
on keep-alive connections, with the scripted faults applied to protocol answers."""

import hashlib
import socketserver
import struct
import urllib.parse

import httpio
import protocol
import transfer
import wire
from codes import BAD_ARGUMENT, SUCCESS, PART_HELD, ServiceError
from httpio import HttpError

MAX_REQUEST = wire.REQUEST_HEADER.size + 0xFFFF
MAX_DISCARD = 1 << 20


class Service:
    """What every connection shares."""

    def __init__(self, store, faults, host):
        self.store, self.faults, self.host = store, faults, host
        self.port = 0


def signature_digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def answer_frame(seq, uin, code, status, body):
    if status not in (SUCCESS, PART_HELD):
        body = b""
    return wire.answer_header(seq + 1, uin, code, len(body)) + body


class Handler(socketserver.StreamRequestHandler):
    service = None  # set on the subclass the server is built with
    disable_nagle_algorithm = True
    timeout = 600  # an idle keep-alive connection ends after this many seconds

    def handle(self):
        while True:
            try:
                req = httpio.read_request(self.rfile)
                if req is None or not self.dispatch(req):
                    return
            except HttpError as e:
                self.refuse(e)
                return
            except (ConnectionError, OSError):
                return

    def refuse(self, e):
        try:
            self.wfile.write(httpio.response(e.status, (e.text + "\n").encode(),
                                             keep_alive=False, content_type="text/plain"))
        except OSError:
            pass

    def dispatch(self, req):
        parts = urllib.parse.urlsplit(req.target)
        path = parts.path
        if path == "/":
            if req.method != "POST":
                raise HttpError(405, "the service takes POST /")
            return self.protocol(req)
        segments = path.split("/")
        if len(segments) >= 3 and segments[1] == "upload":
            key = transfer.key_of(segments[2])
            if len(segments) != 3:
                raise HttpError(404, "no such key")
            if req.method in ("PUT", "POST"):
                self.wfile.write(transfer.upload(self.service, self, req, key, parts.query))
                return req.keep_alive
            if req.method == "GET":
                self.skip_body(req)
                self.wfile.write(transfer.upload_status(self.service, key))
                return req.keep_alive
            raise HttpError(405, "uploads take PUT or POST")
        if len(segments) >= 3 and segments[1] == "download":
            if req.method not in ("GET", "HEAD"):
                raise HttpError(405, "downloads take GET or HEAD")
            self.skip_body(req)
            return transfer.download(self.service, self, req, transfer.key_of(segments[2]))
        self.skip_body(req)
        raise HttpError(404, "nothing here")

    def skip_body(self, req):
        httpio.read_exact(self.rfile, req.content_length(MAX_DISCARD))

    def protocol(self, req):
        length = req.content_length(MAX_REQUEST)
        data = httpio.read_exact(self.rfile, length)
        # Seq, user and command as far as the bytes give them, for answers to
        # requests whose header is broken.
        seq, uin, code = 0, 0, 0
        if len(data) >= 12:
            _, seq, uin, code = struct.unpack_from("<HIIH", data)
        fault = self.service.faults.take(code, uin) or {}
        if fault.get("close_before"):
            return False
        status, body = self.run(req, data, fault.get("listing"))
        if fault.get("close_after_run"):
            return False
        frame = answer_frame(seq, uin, code, status, body)
        return self.send_answer(req, frame, status, fault)

    def run(self, req, data, listing_shape):
        store = self.service.store
        try:
            header = wire.parse_request_header(data)
            sender = req.headers.get("x-velkrin-message-from")
            if sender is not None and sender != str(header.uin):
                raise ServiceError(BAD_ARGUMENT)
            # Like Content-Length, this header states the whole body: frame header included.
            stated = req.headers.get("x-velkrin-message-request-length")
            if stated is not None and stated != str(len(data)):
                raise ServiceError(BAD_ARGUMENT)
            with store.lock:
                user = store.user(header.uin)
                wanted = user.config["signature_sha256"]
                given = req.headers.get("x-velkrin-message-signature", "")
                if wanted and signature_digest(given) != wanted:
                    raise HttpError(403, "wrong signature")
                ctx = protocol.Context(store, user, header, self.service.host,
                                       self.service.port, listing_shape)
                return protocol.run(ctx, wire.Reader(data, wire.REQUEST_HEADER.size))
        except wire.Malformed:
            return BAD_ARGUMENT, b""
        except ServiceError as e:
            return e.code, b""

    def send_answer(self, req, frame, status, fault):
        keep = req.keep_alive and not fault.get("close_after")
        if "http_status" in fault:
            out = httpio.response(fault["http_status"], keep_alive=keep)
        else:
            if "status" in fault:
                seq, uin, code, _, rest = wire.ANSWER_HEADER.unpack_from(frame)
                status, frame = fault["status"], wire.ANSWER_HEADER.pack(seq, uin, code, 0, rest)
            frame = patch(frame, fault)
            headers = [] if fault.get("no_status") else [("X-Velkrin-Message-Status", str(status))]
            out = httpio.response(200, frame, headers, keep,
                                  content_type="application/octet-stream")
        if fault.get("hold"):
            self.service.faults.hold(fault.get("hold_seconds", 300))
        self.wfile.write(out)
        return keep


def patch(frame, fault):
    """Applies the header and body faults to one answer frame."""
    seq, uin, code, length, rest = wire.ANSWER_HEADER.unpack_from(frame)
    body = frame[wire.ANSWER_HEADER.size:]
    if "body" in fault:
        body = bytes.fromhex(fault["body"])
        length = len(body)
    seq = fault.get("seq", seq)
    code = fault.get("code", code)
    length = fault.get("length", length)
    return wire.ANSWER_HEADER.pack(seq, uin, code, length, rest) + body


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
