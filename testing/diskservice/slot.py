#!/usr/bin/env python3
"""Asks a running service for an upload slot or a download ticket of a file in the
root folder of a user's disk, and prints the curl command that uses it.

    slot.py --port N [--uin U] upload LOCAL-FILE [NAME]
    slot.py --port N [--uin U] download FILE-KEY
"""

import argparse
import hashlib
import http.client
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire  # noqa: E402


def exchange(port, uin, code, body):
    frame = wire.REQUEST_HEADER.pack(wire.REQUEST_MAGIC, 0, uin, code, len(body), 0, 0) + body
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", "/", frame, {"X-Velkrin-Message-From": str(uin)})
    reply = conn.getresponse()
    data, status = reply.read(), reply.getheader("X-Velkrin-Message-Status")
    if reply.status != 200 or status not in ("200", "1023"):
        sys.exit("the service answered HTTP %d, status %s" % (reply.status, status))
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--uin", type=int, default=1)
    sub = parser.add_subparsers(dest="what", required=True)
    up = sub.add_parser("upload")
    up.add_argument("file")
    up.add_argument("name", nargs="?")
    down = sub.add_parser("download")
    down.add_argument("key")
    args = parser.parse_args()

    root = exchange(args.port, args.uin, 1, b"")[80:96]
    if args.what == "upload":
        with open(args.file, "rb") as f:
            data = f.read()
        name = (args.name or os.path.basename(args.file)).encode("utf-8")
        body = (bytes(16) + root + hashlib.sha1(data).digest() + hashlib.md5(data).digest()
                + wire.u64(len(data)) + b"\x02" + wire.u8(1) + wire.u16(len(name)) + name
                + b"\x03" + wire.u64(int(os.path.getmtime(args.file))))
        answer = exchange(args.port, args.uin, 5, body)
        key_length = struct.unpack_from("<H", answer, 72)[0]
        server_key = answer[74:74 + key_length].hex()
        print("file key: " + answer[20:56].decode("ascii"))
        print("curl -T '%s' 'http://127.0.0.1:%d/upload/%s?offset=0'"
              % (args.file, args.port, server_key))
    else:
        key = args.key.encode("ascii")
        answer = exchange(args.port, args.uin, 8, wire.u32(args.uin) + root
                          + wire.padded(key, wire.FILE_KEY_SIZE) + wire.u32(1))
        name = answer[85:85 + answer[84]].decode()
        value = answer[102:102 + answer[101]].decode()
        print("curl -H 'Cookie: %s=%s' -r 0-99 'http://127.0.0.1:%d/download/%s'"
              % (name, value, args.port, answer[20:84].hex()))


if __name__ == "__main__":
    main()
