"""The upload and download endpoints, and a restart that keeps everything."""

import http.client
import json
import os
import socket
import sqlite3
import time
import unittest

from support import (CLOCK, Connection, ServiceTest, answer, md5, name_item, request, sha1,
                     status_of, time_item, u32, u64)

ZERO = bytes(16)
DATA = bytes(range(256)) * 40  # 10240 bytes


class Uploads(ServiceTest):
    def slot(self, data=DATA, name="f"):
        head, frame = self.send(5, ZERO + self.fid("") + sha1(data) + md5(data)
                                + u64(len(data)) + b"\x02" + name_item(name) + time_item(1))
        self.assertEqual(status_of(head), 200)
        return frame[74:74 + 32].hex()

    def put(self, key, data, offset=None):
        path = "/upload/" + key + ("" if offset is None else "?offset=%d" % offset)
        status, _, body = self.service.http("PUT", path, data)
        return status, json.loads(body) if body.startswith(b"{") else body

    def test_upload_in_pieces_completes_the_file(self):
        key = self.slot()
        self.assertEqual(self.put(key, DATA[:4000]),
                         (200, {"received": 4000, "size": 10240, "complete": False}))
        self.assertEqual(self.service.http("GET", "/upload/" + key)[2],
                         b'{"received": 4000, "size": 10240, "complete": false, "busy": false}')
        self.assertEqual(self.put(key, DATA[3000:], 3000),
                         (200, {"received": 10240, "size": 10240, "complete": True}))
        node = self.find("f")
        self.assertEqual((node["completed"], node["server_key"]), (10240, None))
        self.assertEqual(self.root()["mtime"], CLOCK + 2)
        with open(self.service.data + "/users/%d/files/%s" % (self.uin, node["key"]), "rb") as f:
            self.assertEqual(f.read(), DATA)

    def test_refused_uploads(self):
        key = self.slot()
        self.put(key, DATA[:10])
        self.assertEqual(self.put(key, b"x", 11)[0], 409)
        self.assertEqual(self.put(key, DATA, 10)[0], 409)
        self.assertEqual(self.put("ab" * 32, b"x")[0], 404)
        self.assertEqual(self.put("not-hex", b"x")[0], 404)
        self.assertEqual(self.service.http("PUT", "/upload/%s?offset=-1" % key, b"x")[0], 400)
        self.assertEqual(self.service.http("DELETE", "/upload/" + key)[0], 405)
        self.assertEqual(self.find("f")["completed"], 10)

    def test_wrong_content_is_dropped_at_the_end(self):
        key = self.slot()
        status, doc = self.put(key, bytes(len(DATA)))
        self.assertEqual((status, doc["received"], doc["complete"]), (409, 0, False))
        self.assertEqual(self.put(key, DATA)[0], 200)

    def test_continue_is_sent_before_the_body(self):
        key = self.slot(b"abc")
        sock = socket.create_connection(("127.0.0.1", self.service.port), timeout=30)
        self.addCleanup(sock.close)
        sock.sendall(b"PUT /upload/%s HTTP/1.1\r\nContent-Length: 3\r\n"
                     b"Expect: 100-continue\r\n\r\n" % key.encode())
        self.assertEqual(sock.recv(25), b"HTTP/1.1 100 Continue\r\n\r\n")
        sock.sendall(b"abc")
        self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 200 OK"))

    def test_resume_slot_after_a_broken_upload_continues_where_it_ended(self):
        key = self.slot()
        sock = socket.create_connection(("127.0.0.1", self.service.port), timeout=30)
        sock.sendall(b"PUT /upload/%s HTTP/1.1\r\nContent-Length: 10240\r\n\r\n" % key.encode()
                     + DATA[:6000])
        sock.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:  # until the service has taken the bytes and seen the end
            status = json.loads(self.service.http("GET", "/upload/" + key)[2])
            if not status["busy"] and status["received"]:
                break
            time.sleep(0.01)
        self.assertEqual(status, {"received": 6000, "size": 10240, "complete": False,
                                  "busy": False})
        self.assertEqual(self.put(key, DATA[6000:], 6000)[0], 200)


class Downloads(ServiceTest):
    def setUp(self):
        super().setUp()
        key = self.put_file("", "f", DATA)
        self.ticket_request = u32(self.uin) + self.fid("") + key + u32(1)
        self.send(8, self.ticket_request)
        self.ticket = self.find("f")["ticket"]
        self.path = "/download/%s/f?sha=%s" % (self.ticket["key"], sha1(DATA).hex())
        self.cookie = {"Cookie": "other=1; vdticket=" + self.ticket["cookie_value"]}

    def get(self, headers=None, method="GET", path=None):
        return self.service.http(method, path or self.path, headers=dict(self.cookie, **(headers or {})))

    def test_whole_file(self):
        status, headers, body = self.get()
        self.assertEqual((status, body), (200, DATA))
        self.assertEqual((headers["Content-Length"], headers["Accept-Ranges"]), ("10240", "bytes"))

    def test_ranges(self):
        cases = [
            ("bytes=0-0", 206, DATA[:1], "bytes 0-0/10240"),
            ("bytes=100-199", 206, DATA[100:200], "bytes 100-199/10240"),
            ("bytes=10000-", 206, DATA[10000:], "bytes 10000-10239/10240"),
            ("bytes=-40", 206, DATA[-40:], "bytes 10200-10239/10240"),
            ("bytes=10200-99999", 206, DATA[10200:], "bytes 10200-10239/10240"),
            ("bytes=10240-", 416, b"", "bytes */10240"),
            ("bytes=5-2", 200, DATA, None),
            ("lines=1-2", 200, DATA, None),
        ]
        for header, status, body, content_range in cases:
            with self.subTest(header):
                got_status, headers, got = self.get({"Range": header})
                self.assertEqual((got_status, got), (status, body))
                self.assertEqual(headers.get("Content-Range"), content_range)

    def test_head_and_keep_alive_ranges(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=30)
        self.addCleanup(conn.close)
        conn.request("HEAD", self.path, headers=self.cookie)
        reply = conn.getresponse()
        self.assertEqual((reply.status, reply.getheader("Content-Length"), reply.read()),
                         (200, "10240", b""))
        for first in (0, 5000):
            conn.request("GET", self.path, headers=dict(self.cookie, Range="bytes=%d-%d"
                                                          % (first, first + 9)))
            reply = conn.getresponse()
            self.assertEqual(reply.read(), DATA[first:first + 10])

    def test_ticket_needs_its_cookie_and_its_file(self):
        self.assertEqual(self.service.http("GET", self.path)[0], 403)
        self.assertEqual(self.service.http("GET", self.path, headers={
            "Cookie": "vdticket=wrong"})[0], 403)
        self.assertEqual(self.get(path="/download/" + "00" * 64)[0], 404)
        self.send(9, ZERO + self.fid("") + self.key("f"))
        self.assertEqual(self.get()[0], 404)

    def test_copy_has_the_same_bytes(self):
        self.send(19, u32(self.uin) + self.fid("") + self.key("f") + ZERO + self.fid("")
                  + b"\x03" + name_item("g") + b"\x02\x00\x00" + time_item(0))
        self.send(8, u32(self.uin) + self.fid("") + self.key("g") + u32(1))
        ticket = self.find("g")["ticket"]
        status, _, body = self.service.http("GET", "/download/" + ticket["key"], headers={
            "Cookie": "vdticket=" + ticket["cookie_value"]})
        self.assertEqual((status, body), (200, DATA))


class Restart(ServiceTest):
    def test_restart_keeps_the_tree_the_files_and_their_keys(self):
        self.mkdir("", "a")
        self.put_file("a", "whole", DATA)
        head, frame = self.send(5, self.fid("") + self.fid("a") + sha1(b"xyz") + md5(b"xyz")
                                + u64(3) + b"\x02" + name_item("part") + time_item(1))
        server_key = frame[74:106].hex()
        self.service.http("PUT", "/upload/" + server_key, b"x")
        self.send(8, u32(self.uin) + self.fid("a") + self.key("a\\whole") + u32(1))
        before = self.service.tree(self.uin)

        self.service.stop()
        self.service.start()
        self.service.ctl("POST", "/clock", {"time": CLOCK})
        self.assertEqual(self.service.tree(self.uin), before)
        ticket = self.find("a\\whole")["ticket"]
        status, _, body = self.service.http("GET", "/download/" + ticket["key"], headers={
            "Cookie": "vdticket=" + ticket["cookie_value"], "Range": "bytes=1-3"})
        self.assertEqual((status, body), (206, DATA[1:4]))
        self.assertEqual(self.service.http("PUT", "/upload/%s?offset=1" % server_key, b"yz")[0],
                         200)
        self.conn = Connection(self.service.port)
        self.addCleanup(self.conn.close)
        head, frame = self.conn.exchange(request(0, self.uin, 13, b""), self.uin)
        self.assertEqual(frame, answer(1, self.uin, 13, u64(before["time"] + 1)))

    def test_every_answered_change_is_in_the_database_and_survives_a_kill(self):
        self.mkdir("", "kept")
        self.put_file("kept", "f", DATA)
        self.send(9, self.fid("") + self.fid("kept") + self.key("kept\\f"))
        self.mkdir("kept", "after")
        # The database as another reader sees it while the service runs.
        db = sqlite3.connect(os.path.join(self.service.data, "disk.sqlite"))
        self.addCleanup(db.close)
        names = sorted(json.loads(doc)["name"] for (doc,) in db.execute(
            "SELECT doc FROM nodes WHERE uin = ?", (self.uin,)))
        self.assertEqual(names, ["", "after", "kept"])
        before = self.service.tree(self.uin)
        self.service.proc.kill()
        self.service.proc.wait(20)
        self.service.start()
        self.service.ctl("POST", "/clock", {"time": CLOCK})
        self.assertEqual(self.service.tree(self.uin), before)


if __name__ == "__main__":
    unittest.main()
