"""Malformed requests get the protocol's error answers, and the connection lives on."""

import socket
import unittest

from support import (CLOCK, ServiceTest, answer, http_request, name_item, ok_head, request,
                     status_of, u16, u32, u64)

ZERO = bytes(16)


class MalformedFrames(ServiceTest):
    def raw(self, frame):
        self.conn.send(http_request(frame, self.uin))
        return self.conn.read_answer()

    def test_broken_frames_get_bad_argument_and_the_connection_stays(self):
        root = self.fid("")
        good = request(0, self.uin, 14, ZERO + root + u64(0))
        cases = [
            ("short header", good[:12], answer(1, self.uin, 14)),
            ("bad magic", b"\x66\x00" + good[2:], answer(1, self.uin, 14)),
            ("length field too large", good[:12] + u16(41) + good[14:], answer(1, self.uin, 14)),
            ("reserved field set", good[:14] + u32(1) + good[18:], answer(1, self.uin, 14)),
            ("body too short", request(0, self.uin, 14, ZERO + root), answer(1, self.uin, 14)),
            ("byte left over", request(0, self.uin, 14, ZERO + root + u64(0) + b"\x00"),
             answer(1, self.uin, 14)),
            ("unused command 4", request(0, self.uin, 4, b""), answer(1, self.uin, 4)),
            ("unused command 18", request(0, self.uin, 18, b""), answer(1, self.uin, 18)),
            ("unknown command", request(0, self.uin, 99, b""), answer(1, self.uin, 99)),
            ("name not UTF-8", request(0, self.uin, 12, ZERO + root + b"\x01\x01\x02\x00\xff\xfe"),
             answer(1, self.uin, 12)),
            ("item runs past the end", request(0, self.uin, 12, ZERO + root + b"\x01\x01\x09\x00ab"),
             answer(1, self.uin, 12)),
            ("unknown item type", request(0, self.uin, 12, ZERO + root + b"\x01\x07"),
             answer(1, self.uin, 12)),
            ("repeated item", request(0, self.uin, 12, ZERO + root + b"\x02" + name_item("a")
                                      + name_item("b")), answer(1, self.uin, 12)),
            ("empty body", b"", answer(1, 0, 0)),
        ]
        for what, frame, want in cases:
            with self.subTest(what):
                head, got = self.raw(frame)
                self.assertEqual(head, ok_head(20, 10))
                self.assertEqual(got, want)
        head, got = self.raw(good)
        self.assertEqual(status_of(head), 200)

    def test_sender_and_length_headers_must_agree_with_the_frame(self):
        frame = request(0, self.uin, 13, b"")
        text = http_request(frame, self.uin)
        for old, new in ((b"From: %d" % self.uin, b"From: %d" % (self.uin + 1)),
                         (b"Request-Length: 22", b"Request-Length: 0")):
            with self.subTest(new):
                self.conn.send(text.replace(old, new))
                head, got = self.conn.read_answer()
                self.assertEqual((status_of(head), got), (10, answer(1, self.uin, 13)))

    def test_signature_is_checked_once_one_is_set(self):
        self.service.ctl("POST", "/users/%d/config" % self.uin, {"signature": "s3cret"})
        config = self.service.ctl("GET", "/users/%d/config" % self.uin)
        self.assertNotIn("s3cret", str(config))
        frame = request(0, self.uin, 13, b"")
        head, _ = self.conn.exchange(frame, self.uin, "wrong")
        self.assertTrue(head.startswith(b"HTTP/1.1 403 "))
        self.conn = self.fresh()
        head, got = self.conn.exchange(frame, self.uin, "s3cret")
        self.assertEqual((status_of(head), got), (200, answer(1, self.uin, 13, u64(CLOCK))))

    def fresh(self):
        from support import Connection
        conn = Connection(self.service.port)
        self.addCleanup(conn.close)
        return conn


class MalformedHttp(ServiceTest):
    def one(self, data):
        sock = socket.create_connection(("127.0.0.1", self.service.port), timeout=30)
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return out
                out += chunk
        finally:
            sock.close()

    def test_refused_heads_end_the_connection(self):
        cases = [
            ("garbage", b"\x00\x01\x02 nonsense\r\n\r\n", 400),
            ("bad version", b"POST / HTTP/2.5\r\n\r\n", 400),
            ("header without colon", b"POST / HTTP/1.1\r\nbroken\r\n\r\n", 400),
            ("line too long", b"POST /" + b"a" * 10000 + b" HTTP/1.1\r\n\r\n", 431),
            ("too many headers", b"POST / HTTP/1.1\r\n" + b"".join(b"X%d: y\r\n" % i for i in range(101)) + b"\r\n", 431),
            ("body too large", b"POST / HTTP/1.1\r\nContent-Length: 65558\r\n\r\n", 413),
            ("negative length", b"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400),
            ("two lengths", b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400),
            ("chunked body", b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411),
            ("wrong method", b"GET / HTTP/1.1\r\n\r\n", 405),
            ("unknown path", b"GET /elsewhere HTTP/1.1\r\n\r\n", 404),
            ("head cut short", b"POST / HTTP/1.1\r\nHost: x", 400),
        ]
        for what, data, status in cases:
            with self.subTest(what):
                reply = self.one(data)
                self.assertTrue(reply.startswith(b"HTTP/1.1 %d " % status), reply[:80])
                self.assertIn(b"Connection: close", reply)

    def test_body_cut_short_gets_no_answer(self):
        self.assertEqual(self.one(b"POST / HTTP/1.1\r\nContent-Length: 30\r\n\r\nabc"), b"")

    def test_service_keeps_serving_after_all_of_them(self):
        head, frame = self.send(13, b"")
        self.assertEqual(frame, answer(1, self.uin, 13, u64(CLOCK)))


if __name__ == "__main__":
    unittest.main()
