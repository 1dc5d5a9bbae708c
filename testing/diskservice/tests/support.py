"""Starts the service in a process of its own and talks to it over real sockets."""

import hashlib
import http.client
import json
import os
import socket
import struct
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(os.path.dirname(HERE), "diskservice.py")
CLOCK = 1700000000  # the service's clock in the tests; every change moves it by one

# The tests write their bytes with packers of their own, not the service's, so that a
# misreading of a layout in the service cannot hide in both.


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def name_item(text):
    raw = text.encode("utf-8")
    return b"\x01" + u16(len(raw)) + raw


def extra_item(text):
    raw = text.encode("utf-8")
    return b"\x02" + u16(len(raw)) + raw


def time_item(t):
    return b"\x03" + u64(t)


def request(seq, uin, code, body):
    """The 22-byte request header: 101, seq, user, command, body length, 0, 0."""
    return u16(101) + u32(seq) + u32(uin) + u16(code) + u16(len(body)) + u32(0) + u32(0) + body


def answer(seq, uin, code, body=b""):
    """The 20-byte answer header as this service writes it: seq, user, command, body
    length, 8 zero bytes."""
    return u32(seq) + u32(uin) + u16(code) + u16(len(body)) + bytes(8) + body


def http_request(body, uin, signature=""):
    """The request text exactly as the client writes it."""
    head = ("POST / HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "User-Agent: Vemi_Folder_Client\r\n"
            "Host: 127.0.0.1\r\n"
            "Content-Type: applation/octet-stream;\r\n"
            "Content-Transfe-Encoding: BINARY\r\n"
            "Content-Length: %d\r\n"
            "Connection: Keep-Alive\r\n"
            "Cache-Control: no-cache\r\n"
            "X-Velkrin-Message-Signature: %s\r\n"
            "X-Velkrin-Vemi-Main-Version: 1\r\n"
            "X-Velkrin-Vemi-Sub-Version: 1\r\n"
            "X-Velkrin-Message-From: %d\r\n"
            "X-Velkrin-Message-ET: 0\r\n"
            "X-Velkrin-Message-Request-Length: %d\r\n"
            "\r\n") % (len(body), signature, uin, len(body))
    return head.encode("ascii") + body


def ok_head(length, status=200):
    return ("HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: %d\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: %d\r\n"
            "Connection: Keep-Alive\r\n\r\n" % (status, length)).encode("ascii")


class Connection:
    """One keep-alive connection, read byte by byte as the answers arrive."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        self.buffer += chunk

    def read_answer(self):
        """(head bytes, body bytes) of the next HTTP answer."""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        end = self.buffer.index(b"\r\n\r\n") + 4
        head = self.buffer[:end]
        length = 0
        for line in head.decode("latin-1").split("\r\n"):
            if line.lower().startswith("content-length:"):
                length = int(line.split(":", 1)[1])
        while len(self.buffer) < end + length:
            self._fill()
        body = self.buffer[end:end + length]
        self.buffer = self.buffer[end + length:]
        return head, body

    def closed_by_peer(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def exchange(self, body, uin, signature=""):
        self.send(http_request(body, uin, signature))
        return self.read_answer()


def status_of(head):
    for line in head.decode("latin-1").split("\r\n"):
        if line.lower().startswith("x-velkrin-message-status:"):
            return int(line.split(":", 1)[1])
    return None


class Service:
    """The service process with its own data folder."""

    def __init__(self, data=None):
        self.tmp = None
        if data is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="diskservice-")
            data = self.tmp.name
        self.data = data
        self.start()

    def start(self):
        ready = os.path.join(self.data, "ready.json")
        if os.path.exists(ready):
            os.remove(ready)
        self.proc = subprocess.Popen(["/usr/bin/python3", SERVICE, "--port", "0", "--data",
                                      self.data, "--ready-file", ready],
                                     stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the service did not start")
            time.sleep(0.02)
        with open(ready) as f:
            ports = json.load(f)
        self.port, self.control_port = ports["port"], ports["control_port"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(20)

    def close(self):
        self.stop()
        if self.tmp:
            self.tmp.cleanup()

    def control(self, method, path, doc=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=30)
        try:
            body = json.dumps(doc).encode() if doc is not None else None
            conn.request(method, path, body, {"Content-Type": "application/json"})
            reply = conn.getresponse()
            return reply.status, json.loads(reply.read())
        finally:
            conn.close()

    def ctl(self, method, path, doc=None):
        status, reply = self.control(method, path, doc)
        if status != 200:
            raise AssertionError("control %s %s: %d %s" % (method, path, status, reply))
        return reply

    def tree(self, uin):
        return self.ctl("GET", "/users/%d/tree" % uin)

    def http(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body, headers or {})
            reply = conn.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            conn.close()


def sha1(data):
    return hashlib.sha1(data).digest()


def md5(data):
    return hashlib.md5(data).digest()


class ServiceTest(unittest.TestCase):
    """One service for the whole class; each test works as its own user."""

    next_uin = 10000

    @classmethod
    def setUpClass(cls):
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        ServiceTest.next_uin += 1
        self.uin = ServiceTest.next_uin
        self.service.ctl("DELETE", "/faults")
        self.service.ctl("POST", "/clock", {"time": CLOCK})
        self.conn = Connection(self.service.port)
        self.addCleanup(self.conn.close)
        self.seq = 0

    def send(self, code, body, conn=None):
        """Sends one command; returns (head, answer frame) and checks the sequence."""
        head, frame = (conn or self.conn).exchange(request(self.seq, self.uin, code, body),
                                                   self.uin)
        self.seq += 1
        return head, frame

    def expect(self, code, body, answer_body, status=200):
        """Sends one command and checks the whole answer, byte for byte."""
        seq = self.seq
        head, frame = self.send(code, body)
        if status not in (200, 1023):
            answer_body = b""
        want = answer(seq + 1, self.uin, code, answer_body)
        self.assertEqual(head, ok_head(len(want), status))
        self.assertEqual(frame, want)
        return frame

    def refused(self, code, body, status):
        self.expect(code, body, b"", status)

    # Shortcuts over the inspection call, for building expected bytes.
    def root(self):
        return self.service.tree(self.uin)["root"]

    def find(self, path):
        node = self.root()
        for name in [p for p in path.split("\\") if p]:
            node = next(c for c in node["children"] if c["name"] == name)
        return node

    def fid(self, path):
        """The 16-byte folder id of a folder ("" for the root)."""
        return bytes.fromhex(self.find(path)["id"])

    def parent_id(self, path):
        """The folder id of the folder that holds `path` (zeros for the root)."""
        if not path:
            return bytes(16)
        return self.fid(path.rsplit("\\", 1)[0] if "\\" in path else "")

    def key(self, path):
        return self.find(path)["key"].encode("ascii")

    def mkdir(self, parent_path, name):
        """Creates a folder through the protocol; returns its id."""
        parent = self.find(parent_path)
        grand = self.parent_id(parent_path)
        head, frame = self.send(12, grand + bytes.fromhex(parent["id"]) + b"\x01"
                                + name_item(name))
        self.assertEqual(status_of(head), 200, name)
        return frame[20:36]

    def put_file(self, folder_path, name, data, mtime=CLOCK - 100):
        """Pre-uploads and uploads a file; returns its key."""
        folder = self.find(folder_path)
        grand = self.parent_id(folder_path)
        body = (grand + bytes.fromhex(folder["id"]) + sha1(data) + md5(data) + u64(len(data))
                + b"\x02" + name_item(name) + time_item(mtime))
        head, frame = self.send(5, body)
        self.assertEqual(status_of(head), 200, name)
        key_len = struct.unpack_from("<H", frame, 72)[0]
        server_key = frame[74:74 + key_len].hex()
        status, _, _ = self.service.http("PUT", "/upload/" + server_key, data)
        self.assertEqual(status, 200)
        return frame[20:56]
