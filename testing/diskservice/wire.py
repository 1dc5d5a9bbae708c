"""Byte layout of the service protocol: frame headers, items and field encodings.

All integers are little-endian and nothing is padded. A request is a 22-byte header and a
body; an answer is a 20-byte header and a body. Every reader here raises Malformed when
the bytes do not fit the layout, and never reads past the end of what it was given.
"""

import struct
import uuid

REQUEST_MAGIC = 101
REQUEST_HEADER = struct.Struct("<HIIHHII")  # magic, seq, uin, code, body length, 0, 0
ANSWER_HEADER = struct.Struct("<IIHH8s")  # seq, uin, code, body length, 8 zero bytes
assert REQUEST_HEADER.size == 22 and ANSWER_HEADER.size == 20

FOLDER_ID_SIZE = 16
FILE_KEY_SIZE = 36
SHA1_SIZE = 20
MD5_SIZE = 16
SERVER_KEY_FIELD = 348
DOWNLOAD_KEY_SIZE = 64
COOKIE_FIELD = 16
NO_FOLDER = bytes(FOLDER_ID_SIZE)
LIST_SEPARATOR = 0x88888888

ITEM_NAME = 1
ITEM_EXTRA = 2
ITEM_TIME = 3


class Malformed(Exception):
    """The bytes received do not follow the protocol's layout."""


class RequestHeader:
    __slots__ = ("seq", "uin", "code", "body_length")

    def __init__(self, seq, uin, code, body_length):
        self.seq, self.uin, self.code, self.body_length = seq, uin, code, body_length


def parse_request_header(data):
    if len(data) < REQUEST_HEADER.size:
        raise Malformed("request shorter than its header")
    magic, seq, uin, code, body_length, zero1, zero2 = REQUEST_HEADER.unpack_from(data)
    if magic != REQUEST_MAGIC:
        raise Malformed("bad magic %d" % magic)
    if body_length != len(data) - REQUEST_HEADER.size:
        raise Malformed("body length %d, %d bytes follow" % (body_length, len(data) - 22))
    if zero1 or zero2:
        raise Malformed("reserved header fields are not zero")
    return RequestHeader(seq, uin, code, body_length)


def answer_header(seq, uin, code, body_length):
    return ANSWER_HEADER.pack(seq & 0xFFFFFFFF, uin & 0xFFFFFFFF, code & 0xFFFF,
                              body_length & 0xFFFF, bytes(8))


class Reader:
    """Cursor over one request body; every read checks the bytes are there."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Malformed("field runs past the end at %d" % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return bytes(chunk)

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def text(self, n):
        try:
            return self.take(n).decode("utf-8")
        except UnicodeDecodeError as e:
            raise Malformed("text is not UTF-8") from e

    def end(self):
        if self.pos != len(self.data):
            raise Malformed("%d bytes left over" % (len(self.data) - self.pos))

    def items(self):
        """Request items: u8 count, then name and extra (u16 length, UTF-8) or time (u64).

        Returns {type: value}; a repeated or unknown type is malformed, since the
        receiver could not tell which one was meant.
        """
        found = {}
        for _ in range(self.u8()):
            kind = self.u8()
            if kind in (ITEM_NAME, ITEM_EXTRA):
                value = self.text(self.u16())
            elif kind == ITEM_TIME:
                value = self.u64()
            else:
                raise Malformed("unknown item type %d" % kind)
            if kind in found:
                raise Malformed("item type %d repeated" % kind)
            found[kind] = value
        return found


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def answer_item(kind, value):
    """One item of a file-list record: u8 type, u16 length, value bytes."""
    if kind == ITEM_TIME:
        value = u64(value)
    elif isinstance(value, str):
        value = value.encode("utf-8")
    return u8(kind) + u16(len(value)) + value


def padded(value, size):
    """A fixed-size field: the value's bytes followed by zeros."""
    if len(value) > size:
        raise ValueError("value of %d bytes does not fit %d" % (len(value), size))
    return value + bytes(size - len(value))


def short_text(value):
    """A host name in answers: u8 byte length, then UTF-8."""
    raw = value.encode("utf-8")
    if len(raw) > 255:
        raise ValueError("text longer than 255 bytes")
    return u8(len(raw)) + raw


def uuid_hex():
    """A new 16-byte folder id, as hex."""
    return uuid.uuid4().hex
