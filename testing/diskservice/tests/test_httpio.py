"""A request head gives the same request, or the same refusal, whether the reader holds all
of it at once or gets it a byte at a time."""

import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import httpio  # noqa: E402

HEADS = [
    ("client's head", b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
                      b"Connection: Keep-Alive\r\nX-A:  spaced value \r\n\r\nabc"),
    ("bare line feeds", b"POST / HTTP/1.1\nHost: x\nContent-Length: 0\n\n"),
    ("mixed line ends", b"POST / HTTP/1.1\r\nHost: x\nA: b\r\n\r\n"),
    ("stray empty lines first", b"\r\n\r\nGET /download/k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"),
    ("repeated header", b"GET / HTTP/1.1\r\nA: 1\r\nA: 2\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n"),
    ("many repeats of one name", b"GET / HTTP/1.1\r\n" + b"A: 1\r\n" * 150 + b"\r\n"),
    ("no headers", b"GET / HTTP/1.1\r\n\r\n"),
    ("garbage", b"\x00\x01\x02 nonsense\r\n\r\n"),
    ("not ascii", b"GET /\xe4 HTTP/1.1\r\n\r\n"),
    ("two words", b"GET HTTP/1.1\r\n\r\n"),
    ("bad version", b"POST / HTTP/2.5\r\n\r\n"),
    ("header without colon", b"POST / HTTP/1.1\r\nbroken\r\n\r\n"),
    ("empty name", b"POST / HTTP/1.1\r\n : x\r\n\r\n"),
    ("two lengths", b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"),
    ("fault after a bad line", b"POST / HTTP/1.1\r\nbroken\r\n : x\r\n\r\n"),
    ("line too long", b"POST /" + b"a" * 10000 + b" HTTP/1.1\r\n\r\n"),
    ("longest line", b"GET /" + b"a" * (httpio.MAX_LINE - 16) + b" HTTP/1.1\r\n\r\n"),
    ("too many headers", b"POST / HTTP/1.1\r\n" + b"".join(b"X%d: y\r\n" % i for i in range(101)) + b"\r\n"),
    ("most headers", b"POST / HTTP/1.1\r\n" + b"".join(b"X%d: y\r\n" % i for i in range(100)) + b"\r\n"),
    ("head too large", b"POST / HTTP/1.1\r\n" + b"".join(b"X%d: %s\r\n" % (i, b"v" * 400) for i in range(90)) + b"\r\n"),
    ("head cut short", b"POST / HTTP/1.1\r\nHost: x"),
    ("nothing", b""),
]


class OneByteAtATime(io.RawIOBase):
    def __init__(self, data):
        self.data, self.pos = data, 0

    def readable(self):
        return True

    def readinto(self, b):
        if self.pos >= len(self.data) or len(b) == 0:
            return 0
        b[0] = self.data[self.pos]
        self.pos += 1
        return 1


def outcome(reader):
    """What read_request makes of the reader's bytes, and what it leaves unread."""
    try:
        req = httpio.read_request(reader)
        got = None if req is None else (req.method, req.target, req.version, req.headers, req.keep_alive)
    except httpio.HttpError as e:
        got = ("refused", e.status, e.text)
    return got, reader.read()


class HeadReading(unittest.TestCase):
    def test_whole_and_trickled_heads_read_alike(self):
        for what, data in HEADS:
            with self.subTest(what):
                whole = outcome(io.BufferedReader(io.BytesIO(data), buffer_size=65536))
                trickled = outcome(io.BufferedReader(OneByteAtATime(data), buffer_size=1))
                if whole[0] is None or whole[0][0] == "refused":
                    self.assertEqual(whole[0], trickled[0])  # what is left after a refusal is never read
                else:
                    self.assertEqual(whole, trickled)

    def test_the_client_head_is_read_with_its_fields(self):
        got, rest = outcome(io.BufferedReader(io.BytesIO(HEADS[0][1])))
        self.assertEqual(got[:3], ("POST", "/", "HTTP/1.1"))
        self.assertEqual(got[3]["x-a"], "spaced value")
        self.assertEqual(got[3]["content-length"], "3")
        self.assertTrue(got[4])
        self.assertEqual(rest, b"abc")


if __name__ == "__main__":
    unittest.main()
