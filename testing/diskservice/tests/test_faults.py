"""Every scripted fault of the control API, seen from the client's side of the wire."""

import threading
import unittest

from support import (CLOCK, Connection, ServiceTest, answer, name_item, ok_head, request,
                     status_of, u16, u32, u64)

ZERO = bytes(16)


class ProtocolFaults(ServiceTest):
    def fault(self, **fault):
        self.service.ctl("POST", "/faults", fault)

    def timestamp_request(self):
        from support import http_request
        return http_request(request(self.seq, self.uin, 13, b""), self.uin)

    def test_close_before_the_answer_then_the_next_request_is_answered(self):
        self.fault(close_before=True, command=13)
        self.conn.send(self.timestamp_request())
        self.assertTrue(self.conn.closed_by_peer())
        conn = Connection(self.service.port)
        self.addCleanup(conn.close)
        head, frame = self.send(13, b"", conn)
        self.assertEqual(frame, answer(self.seq, self.uin, 13, u64(CLOCK)))

    def test_close_after_the_answer(self):
        self.fault(close_after=True)
        self.conn.send(self.timestamp_request())
        head, frame = self.conn.read_answer()
        self.assertIn(b"Connection: close", head)
        self.assertEqual(frame, answer(1, self.uin, 13, u64(CLOCK)))
        self.assertTrue(self.conn.closed_by_peer())

    def test_close_after_the_command_ran_loses_only_the_answer(self):
        self.fault(close_after_run=True, command=12)
        from support import http_request
        self.conn.send(http_request(request(self.seq, self.uin, 12, ZERO + bytes.fromhex(self.root()["id"])
                                            + b"\x01" + name_item("made")), self.uin))
        self.assertTrue(self.conn.closed_by_peer())
        self.assertEqual(self.find("made")["name"], "made")
        # The resent command meets what the first one did.
        conn = Connection(self.service.port)
        self.addCleanup(conn.close)
        head, _ = self.send(12, ZERO + bytes.fromhex(self.root()["id"]) + b"\x01" + name_item("made"), conn)
        self.assertEqual(status_of(head), 9)

    def test_held_answer_comes_when_released(self):
        self.fault(hold=True)
        self.conn.send(self.timestamp_request())
        self.assertTrue(self.service.ctl("POST", "/wait-held", {"count": 1})["held"])
        self.assertEqual(self.service.ctl("GET", "/faults")["held"], 1)
        self.service.ctl("POST", "/release")
        head, frame = self.conn.read_answer()
        self.assertEqual(frame, answer(1, self.uin, 13, u64(CLOCK)))

    def test_header_fields_put_wrong(self):
        cases = [
            ({"seq": 4711}, answer(4711, self.uin, 13, u64(CLOCK))),
            ({"code": 8}, answer(1, self.uin, 8, u64(CLOCK))),
            ({"length": 4}, u32(1) + u32(self.uin) + u16(13) + u16(4) + bytes(8) + u64(CLOCK)),
            ({"body": "0102"}, answer(1, self.uin, 13, b"\x01\x02")),
            ({"body": "0102", "length": 9},
             u32(1) + u32(self.uin) + u16(13) + u16(9) + bytes(8) + b"\x01\x02"),
        ]
        for fault, want in cases:
            with self.subTest(fault):
                self.fault(**fault)
                self.seq = 0
                head, frame = self.send(13, b"")
                self.assertEqual(head, ok_head(len(want)))
                self.assertEqual(frame, want)

    def test_http_error(self):
        self.fault(http_status=404)
        head, frame = self.send(13, b"")
        self.assertEqual(head, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                               b"Connection: Keep-Alive\r\n\r\n")
        self.assertEqual(frame, b"")

    def test_message_status_and_a_missing_status_header(self):
        self.fault(status=1023)
        head, frame = self.send(13, b"")
        self.assertEqual((status_of(head), frame), (1023, answer(1, self.uin, 13)))
        self.fault(no_status=True)
        head, frame = self.send(13, b"")
        self.assertEqual(head, b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               b"Content-Length: 28\r\nConnection: Keep-Alive\r\n\r\n")

    def test_fault_waits_for_its_command_and_user_and_counts_down(self):
        self.fault(http_status=500, command=1, uin=self.uin, count=2)
        self.fault(http_status=503, uin=self.uin + 1000)
        codes = []
        for code in (13, 1, 13, 1, 1):
            head, _ = self.send(code, b"")
            codes.append(int(head.split()[1]))
        self.assertEqual(codes, [200, 500, 200, 500, 200])
        self.assertEqual(len(self.service.ctl("GET", "/faults")["pending"]), 1)

    def test_faults_are_checked_before_they_are_kept(self):
        for bad in ({"listing": "round"}, {"seq": -1}, {"body": "xyz"}, {"hold": 1},
                    {"frobnicate": True}, {"code": 70000}):
            with self.subTest(bad):
                status, reply = self.service.control("POST", "/faults", bad)
                self.assertEqual(status, 400)
        self.assertEqual(self.service.ctl("GET", "/faults")["pending"], [])


class ListingShapes(ServiceTest):
    def setUp(self):
        super().setUp()
        self.mkdir("", "d")
        self.put_file("", "f", b"abc", mtime=7)  # slot CLOCK + 2, done CLOCK + 3
        self.d = self.fid("d")
        self.k = self.key("f")

    def folder(self, name="d", items=None):
        items = name_item(name) if items is None else items
        count = 1 if items == name_item(name) else 2
        return (self.d + u64(CLOCK + 1) + u64(CLOCK + 1) + b"\x00" + bytes(8) + bytes([count])
                + items)

    def file(self, items=None, count=2):
        items = name_item("f") + b"\x03" + u16(8) + u64(7) if items is None else items
        return (self.k + u64(CLOCK + 2) + u64(3) + u64(3) + bytes.fromhex(
            "a9993e364706816aba3e25717850c26c9cd0d89d") + bytes.fromhex(
            "900150983cd24fb0d6963f7d28e17f72") + bytes(4) + bytes([count]) + items)

    def listed(self, shape):
        self.service.ctl("POST", "/faults", {"listing": shape})
        head, frame = self.send(14, ZERO + self.fid("") + u64(0))
        return frame[20:]

    def test_shapes(self):
        top = u64(CLOCK + 3)
        sep = u32(0x88888888)
        time_item = b"\x03" + u16(8) + u64(7)
        cases = {
            "bare": b"",
            "no_separator": top + u16(1) + self.folder(),
            "bad_separator": top + u16(1) + self.folder() + u32(0x77777777) + u16(1) + self.file(),
            "blank_name": top + u16(2) + self.folder() + self.folder("  ") + sep + u16(2)
            + self.file() + self.file(time_item, 1),
            "unknown_item": top + u16(1) + self.folder(items=b"\x09" + name_item("d")) + sep
            + u16(1) + self.file(b"\x09" + name_item("f") + time_item, 3),
            "overrun": (top + u16(1) + self.folder() + sep + u16(1) + self.file())[:-1],
        }
        for shape, want in cases.items():
            with self.subTest(shape):
                self.assertEqual(self.listed(shape), want)

    def test_shape_applies_to_listings_only(self):
        self.service.ctl("POST", "/faults", {"listing": "bare"})
        head, frame = self.send(13, b"")
        self.assertEqual(frame[20:], u64(CLOCK + 3))
        self.assertEqual(self.listed("bare"), b"")


class TransferFaults(ServiceTest):
    def slot(self, data):
        from support import md5, sha1, time_item
        head, frame = self.send(5, ZERO + self.fid("") + sha1(data) + md5(data)
                                + u64(len(data)) + b"\x02" + name_item("f") + time_item(1))
        return frame[74:74 + 32].hex()

    def test_next_uploads_fail_then_succeed(self):
        key = self.slot(b"data")
        self.service.ctl("POST", "/uploads/fail", {"count": 2})
        results = [self.service.http("PUT", "/upload/" + key, b"data")[0] for _ in range(3)]
        self.assertEqual(results, [503, 503, 200])
        self.assertEqual(self.find("f")["completed"], 4)

    def test_throttled_upload_and_download_still_arrive_whole(self):
        data = bytes(range(256)) * 8
        key = self.slot(data)
        self.service.ctl("POST", "/throttle", {"bytes_per_second": 20000})
        self.addCleanup(self.service.ctl, "POST", "/throttle", {"bytes_per_second": 0})
        self.assertEqual(self.service.http("PUT", "/upload/" + key, data)[0], 200)
        self.send(8, u32(self.uin) + self.fid("") + self.key("f") + u32(1))
        ticket = self.find("f")["ticket"]
        status, _, got = self.service.http("GET", "/download/%s/f" % ticket["key"], headers={
            "Cookie": "vdticket=" + ticket["cookie_value"]})
        self.assertEqual((status, got), (200, data))


if __name__ == "__main__":
    unittest.main()
