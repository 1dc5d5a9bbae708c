#!/usr/bin/python3
"""Test images and their decoding by independent decoders, for pixwell's tests.

  oracle.py cases png|jpeg|bmp DIR   writes each case's image and what an independent decoder
                                     (PIL, ImageMagick where PIL lacks the case) makes of it as
                                     raw RGBA, and DIR/manifest: "name image rgba width height"
  oracle.py decode FILE OUT          decodes FILE with PIL into raw RGBA
The images are written here byte by byte, so each colour type, depth and layout is exactly the
one the case names.
"""
import io
import struct
import subprocess
import sys
import zlib

from PIL import Image

W, H = 13, 11
MAGICK = "/usr/bin/convert"


def value(x, y, c, top):
    return (x * 37 + y * 91 + c * 53 + x * y) % (top + 1)


def pil_rgba(path):
    im = Image.open(path)
    im.load()
    if im.mode.startswith("I"):  # 16-bit grey, kept whole by PIL: the high byte is the 8-bit value
        key = im.info.get("transparency")
        return b"".join(bytes([v >> 8] * 3 + [0 if v == key else 255]) for v in im.getdata())
    return im.convert("RGBA").tobytes()


def pil_plain_cmyk_rgba(path):
    # PIL (like ImageMagick and djpeg) takes every CMYK JPEG as Adobe-inverted; without the marker
    # the stored values are the inks themselves, so PIL's inversion is undone before converting.
    im = Image.open(path)
    im.load()
    return Image.merge("CMYK", [band.point(lambda v: 255 - v) for band in im.split()]).convert("RGBA").tobytes()


def magick_rgba(path):
    return subprocess.run([MAGICK, path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout


# ---- PNG ----

def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_bytes(color_type, depth, interlace, trns):
    channels = CHANNELS[color_type]
    top = (1 << depth) - 1
    if color_type == 3:
        top = min(top, 11)  # a palette shorter than the depth allows

    def sample(x, y, c):
        v = value(x, y, c, 255 if depth == 16 else top)
        return v * 257 if depth == 16 else v  # 16-bit samples whose high and low bytes agree

    pixels = [[[sample(x, y, c) for c in range(channels)] for x in range(W)] for y in range(H)]
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs, ys = range(x0, W, dx), range(y0, H, dy)
        if not xs or not ys:
            continue
        for y in ys:
            raw += b"\0" + pack_row([s for x in xs for s in pixels[y][x]], depth)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, depth, color_type, 0, 0, interlace))
    if color_type == 3:
        out += chunk(b"PLTE", bytes((i * 20) % 256 for i in range(3 * (top + 1))))
    if trns:
        key = pixels[2][3]
        if color_type == 3:
            out += chunk(b"tRNS", bytes([0, 128, 255, 40, 7][:top + 1]))
        else:
            out += chunk(b"tRNS", b"".join(struct.pack(">H", k) for k in key))
    return out + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def png_cases():
    depths = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
    for ct, ds in depths.items():
        for d in ds:
            for interlace in (0, 1):
                for trns in ((False, True) if ct in (0, 2, 3) else (False,)):
                    name = "png-ct%d-d%d%s%s" % (ct, d, "-adam7" if interlace else "", "-trns" if trns else "")
                    data = png_bytes(ct, d, interlace, trns)
                    # PIL compares a grey or 16-bit tRNS key against its own scaled samples, so
                    # those cases go to ImageMagick.
                    decoder = magick_rgba if trns and ct in (0, 2) and d != 8 else pil_rgba
                    yield name, "png", data, decoder


# ---- JPEG ----

def source_image(mode="RGB", w=37, h=23):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256) for y in range(h) for x in range(w)])
    return im.convert(mode)


def pil_jpeg(mode, **options):
    buf = io.BytesIO()
    source_image(mode).save(buf, "JPEG", quality=90, **options)
    return buf.getvalue()


def cjpeg(*args):
    buf = io.BytesIO()
    source_image().save(buf, "PPM")
    return subprocess.run(["cjpeg", "-quality", "90", *args], input=buf.getvalue(), check=True,
                          capture_output=True).stdout


def without_adobe_marker(data):
    out, i = bytearray(data[:2]), 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker == 0xDA:  # the scan and everything after it
            out += data[i:]
            break
        if marker != 0xEE:
            out += data[i:i + 2 + length]
        i += 2 + length
    return bytes(out)


def jpeg_cases():
    yield "jpeg-444", "jpg", pil_jpeg("RGB", subsampling=0), pil_rgba
    yield "jpeg-422", "jpg", pil_jpeg("RGB", subsampling=1), pil_rgba
    yield "jpeg-420", "jpg", pil_jpeg("RGB", subsampling=2), pil_rgba
    yield "jpeg-411", "jpg", cjpeg("-sample", "4x1,1x1,1x1"), pil_rgba
    yield "jpeg-440", "jpg", cjpeg("-sample", "1x2,1x1,1x1"), pil_rgba
    yield "jpeg-rgb", "jpg", cjpeg("-rgb"), pil_rgba
    yield "jpeg-progressive-420", "jpg", pil_jpeg("RGB", subsampling=2, progressive=True), pil_rgba
    yield "jpeg-progressive-444", "jpg", pil_jpeg("RGB", subsampling=0, progressive=True), pil_rgba
    yield "jpeg-grey", "jpg", pil_jpeg("L"), pil_rgba
    yield "jpeg-grey-progressive", "jpg", pil_jpeg("L", progressive=True), pil_rgba
    yield "jpeg-cmyk-adobe", "jpg", pil_jpeg("CMYK"), pil_rgba
    yield "jpeg-cmyk-plain", "jpg", without_adobe_marker(pil_jpeg("CMYK")), pil_plain_cmyk_rgba


# ---- BMP ----

PALETTE = [((i * 53) % 256, (i * 97) % 256, (i * 29) % 256) for i in range(256)]


def rle_row(idx, four):
    def byte(i):
        return (i << 4) | i if four else i

    out, i, n = bytearray(), 0, len(idx)
    while i < n:
        j = i
        while j < n and idx[j] == idx[i] and j - i < 255:
            j += 1
        k = i
        while k < n and k - i < 255 and not (k + 1 < n and idx[k] == idx[k + 1]):
            k += 1
        if four and (k - i) % 2:
            k -= 1  # PIL drops the last nibble of an odd absolute run: keep them even
        if j - i >= 2 or k - i < 3:
            out += bytes([j - i, byte(idx[i])])
            i = j
            continue
        run = idx[i:k]
        data = bytes((run[p] << 4) | (run[p + 1] if p + 1 < len(run) else 0) for p in range(0, len(run), 2)) \
            if four else bytes(run)
        out += bytes([0, len(run)]) + data + (b"\0" if len(data) % 2 else b"")
        i = k
    return bytes(out) + b"\0\0"


def bmp_bytes(bits, compression=0, topdown=False, masks=None, colors=0, info_size=40):
    w, h = W, H
    entries = (colors or (1 << bits)) if bits <= 8 else 0
    top = entries - 1 if bits <= 8 else 0
    rows = []
    for y in range(h):
        if bits <= 8:
            idx = [value(x, y, 0, top) if x % 5 else idx_run(y, top) for x in range(w)]
            if compression:
                rows.append(rle_row(idx, bits == 4))
            else:
                rows.append(pack_row(idx, bits).ljust(((w * bits + 31) // 32) * 4, b"\0"))
        else:
            px = bytearray()
            for x in range(w):
                c = [value(x, y, k, 255) for k in range(3)]
                if bits == 16:
                    px += struct.pack("<H", (x * 4933 + y * 7919 + x * y * 17) & 0xFFFF)
                elif bits == 24:
                    px += bytes(c)
                else:
                    px += bytes(c + [value(x, y, 3, 255)])
            rows.append(bytes(px).ljust(((w * bits + 31) // 32) * 4, b"\0"))
    if not topdown:
        rows.reverse()
    data = b"".join(rows) + (b"\0\1" if compression else b"")
    extra = b"".join(struct.pack("<I", m) for m in masks) if masks else b""
    info = struct.pack("<IiiHHIIiiII", info_size, w, -h if topdown else h, 1, bits, compression, len(data),
                       2835, 2835, colors, 0)
    info = (info + extra).ljust(info_size, b"\0") if info_size > 40 else info + extra
    palette = b"".join(bytes([b, g, r, 0]) for b, g, r in PALETTE[:entries])
    off = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + info + palette + data


def idx_run(y, top):
    return (y * 3) % (top + 1)  # every fifth pixel of a row shares one value, so runs appear


def bmp_cases():
    yield "bmp-1", "bmp", bmp_bytes(1), pil_rgba
    yield "bmp-4", "bmp", bmp_bytes(4), pil_rgba
    yield "bmp-8", "bmp", bmp_bytes(8), pil_rgba
    yield "bmp-8-colors-used", "bmp", bmp_bytes(8, colors=20), pil_rgba
    yield "bmp-8-topdown", "bmp", bmp_bytes(8, topdown=True), pil_rgba
    yield "bmp-8-rle", "bmp", bmp_bytes(8, compression=1), pil_rgba
    yield "bmp-4-rle", "bmp", bmp_bytes(4, compression=2), pil_rgba
    yield "bmp-16-555", "bmp", bmp_bytes(16), pil_rgba
    yield "bmp-16-bitfields-565", "bmp", bmp_bytes(16, compression=3, masks=[0xF800, 0x7E0, 0x1F]), pil_rgba
    yield "bmp-16-bitfields-555", "bmp", bmp_bytes(16, compression=3, masks=[0x7C00, 0x3E0, 0x1F]), pil_rgba
    yield "bmp-24", "bmp", bmp_bytes(24), pil_rgba
    yield "bmp-24-topdown", "bmp", bmp_bytes(24, topdown=True), pil_rgba
    yield "bmp-32", "bmp", bmp_bytes(32), pil_rgba
    yield "bmp-32-topdown", "bmp", bmp_bytes(32, topdown=True), pil_rgba
    yield "bmp-8-v4-header", "bmp", bmp_bytes(8, info_size=108), pil_rgba
    yield "bmp-16-v4-header", "bmp", bmp_bytes(16, compression=3, masks=[0xF800, 0x7E0, 0x1F], info_size=108), \
        pil_rgba


def main():
    if sys.argv[1] == "decode":
        with open(sys.argv[3], "wb") as f:
            f.write(pil_rgba(sys.argv[2]))
        return
    kind, folder = sys.argv[2], sys.argv[3]
    cases = {"png": png_cases, "jpeg": jpeg_cases, "bmp": bmp_cases}[kind]()
    lines = []
    for name, ext, data, decode in cases:
        image = "%s/%s.%s" % (folder, name, ext)
        with open(image, "wb") as f:
            f.write(data)
        rgba = decode(image)
        size = Image.open(image).size
        with open(image + ".rgba", "wb") as f:
            f.write(rgba)
        lines.append("%s %s %s.rgba %d %d\n" % (name, image, image, size[0], size[1]))
    with open(folder + "/manifest", "w") as f:
        f.writelines(lines)


main()
