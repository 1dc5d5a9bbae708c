#!/usr/bin/env python3
"""Writes the setup's own resources into a folder, with the manifest that lists them together
with the archives' manifest (so one bundle carries both):
- the skin: PNG images with alpha under type PNG, at the sizes the skin engine expects, and the
  program's icon 108 (16 x 16 and 32 x 32) as an icon group;
- the dialogs 1001 to 1008 in the platform layer's text template form (RT_DIALOG);
- the licence text (type LICENSE, id 2018) and the slide count (type CFG, id 132), UTF-16LE
  with a byte-order mark.

   make_resources.py FOLDER ARCHIVE-MANIFEST
"""
import os
import sys

from PIL import Image, ImageDraw

SLIDES = 3

# Colours of the skin.
PAGE_TOP = (214, 232, 248)
PAGE_BOTTOM = (250, 252, 255)
FRAME = (92, 140, 190)
BUTTON_FACES = {  # push buttons: default, normal, hover, pressed, disabled
    168: ((170, 206, 240), (70, 120, 180)),
    176: ((236, 243, 250), (120, 150, 180)),
    177: ((214, 234, 252), (70, 130, 200)),
    178: ((184, 210, 236), (50, 100, 160)),
    179: ((236, 238, 240), (180, 184, 188)),
}
BROWSE_FACES = {169: BUTTON_FACES[176], 174: BUTTON_FACES[177], 171: BUTTON_FACES[178], 172: BUTTON_FACES[179]}


def gradient(width, height, top, bottom):
    image = Image.new("RGBA", (width, height))
    draw = ImageDraw.Draw(image)
    for y in range(height):
        t = y / max(1, height - 1)
        draw.line([(0, y), (width, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
    return image


def round_corners(image, radius):
    """Clears the pixels outside a rounded rectangle (alpha 0), so the corners shape the window."""
    mask = Image.new("L", image.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, image.size[0] - 1, image.size[1] - 1], radius=radius, fill=255)
    image.putalpha(mask)
    ImageDraw.Draw(image).rounded_rectangle([0, 0, image.size[0] - 1, image.size[1] - 1], radius=radius,
                                            outline=FRAME + (255,))
    return image


def page_background(banner):
    image = gradient(540, 400, PAGE_TOP, PAGE_BOTTOM)
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, 539, 29], fill=(60, 120, 190, 255))  # title band
    if banner:  # the welcome and finish pages carry a picture at the left
        for i in range(6):
            draw.ellipse([10 + i * 8, 80 + i * 30, 90 + i * 8, 160 + i * 30], outline=(150, 190, 230, 255), width=3)
    draw.line([(0, 330), (540, 330)], fill=(200, 215, 230, 255))
    return round_corners(image, 6)


def button(size, face, border):
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    ImageDraw.Draw(image).rounded_rectangle([0, 0, size[0] - 1, size[1] - 1], radius=3, fill=face + (255,),
                                            outline=border + (255,))
    return image


def caption_button(size, face, glyph):
    image = Image.new("RGBA", size, face)
    draw = ImageDraw.Draw(image)
    cx, cy = size[0] // 2, size[1] // 2
    if glyph == "close":
        draw.line([(cx - 4, cy - 4), (cx + 4, cy + 4)], fill=(255, 255, 255, 255), width=2)
        draw.line([(cx - 4, cy + 4), (cx + 4, cy - 4)], fill=(255, 255, 255, 255), width=2)
    else:
        draw.line([(cx - 5, cy + 3), (cx + 5, cy + 3)], fill=(255, 255, 255, 255), width=2)
    return image


def icon(colour, mark):
    image = Image.new("RGBA", (40, 40), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse([1, 1, 38, 38], fill=colour + (255,))
    if mark == "x":
        draw.line([(12, 12), (28, 28)], fill=(255, 255, 255, 255), width=4)
        draw.line([(12, 28), (28, 12)], fill=(255, 255, 255, 255), width=4)
    elif mark == "!":
        draw.rectangle([18, 8, 22, 25], fill=(255, 255, 255, 255))
        draw.rectangle([18, 29, 22, 33], fill=(255, 255, 255, 255))
    else:
        draw.rectangle([18, 7, 22, 11], fill=(255, 255, 255, 255))
        draw.rectangle([18, 15, 22, 33], fill=(255, 255, 255, 255))
    return image


def program_icon(size):
    """The setup's icon (group icon 108): a blue rounded square with a white arrow into a tray."""
    scale = size / 32
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([0, 0, size - 1, size - 1], radius=max(2, int(6 * scale)), fill=(40, 120, 210, 255))
    s = lambda v: int(round(v * scale))
    draw.polygon([(s(16), s(25)), (s(25), s(15)), (s(19), s(15)), (s(19), s(6)), (s(13), s(6)), (s(13), s(15)),
                  (s(7), s(15))], fill=(255, 255, 255, 255))
    return image


def slide(index):
    hues = [(255, 196, 120), (140, 210, 160), (150, 170, 240), (240, 150, 190)]
    image = gradient(540, 285, (255, 255, 255), hues[index % len(hues)])
    draw = ImageDraw.Draw(image)
    for i in range(4):
        x = 60 + i * 110
        draw.rounded_rectangle([x, 90 - (i % 2) * 20, x + 80, 190 - (i % 2) * 20], radius=12,
                               fill=tuple(max(0, c - 40) for c in hues[(index + i) % len(hues)]) + (255,))
    return image


def images():
    out = {200: page_background(True), 201: page_background(False)}
    out[152] = gradient(188, 2, (180, 200, 220), (180, 200, 220))
    box = gradient(340, 190, PAGE_TOP, PAGE_BOTTOM)
    ImageDraw.Draw(box).rectangle([0, 0, 339, 29], fill=(60, 120, 190, 255))
    out[184] = round_corners(box, 6)
    picture = Image.new("RGBA", (52, 52), (0, 0, 0, 0))
    ImageDraw.Draw(picture).rounded_rectangle([2, 2, 49, 49], radius=8, fill=(60, 140, 220, 255))
    ImageDraw.Draw(picture).polygon([(26, 12), (40, 30), (30, 30), (30, 42), (22, 42), (22, 30), (12, 30)],
                                    fill=(255, 255, 255, 255))
    out[2023] = picture
    out[2025] = icon((210, 60, 50), "x")
    out[2027] = icon((235, 170, 30), "!")
    out[2026] = icon((50, 120, 210), "i")
    for image_id, face in ((155, (80, 140, 205)), (156, (220, 80, 70)), (157, (170, 50, 40)), (175, (150, 160, 170))):
        out[image_id] = caption_button((39, 20), face + (255,), "close")
    for image_id, face in ((158, (80, 140, 205)), (160, (110, 165, 225)), (161, (40, 90, 150))):
        out[image_id] = caption_button((28, 20), face + (255,), "min")
    for image_id, (face, border) in list(BUTTON_FACES.items()) + list(BROWSE_FACES.items()):
        out[image_id] = button((69, 22), face, border)
    out[153] = Image.new("RGBA", (8, 14), (0, 0, 0, 0))
    ImageDraw.Draw(out[153]).polygon([(1, 2), (7, 7), (1, 12)], fill=(187, 53, 0, 255))
    out[185] = Image.new("RGBA", (8, 14), (0, 0, 0, 0))
    ImageDraw.Draw(out[185]).polygon([(1, 2), (7, 7), (1, 12)], fill=(150, 165, 180, 255))
    out[165] = gradient(536, 10, (120, 200, 90), (60, 150, 40))
    for n in range(SLIDES):
        out[501 + n] = slide(n)
    return out


# --- Dialogs: x y width height in pixels; styles as the layer's dialog manager reads them.
WS_POPUP, WS_CHILD, WS_VISIBLE, WS_DISABLED = 0x80000000, 0x40000000, 0x10000000, 0x08000000
WS_BORDER, WS_TABSTOP, WS_GROUP, WS_VSCROLL = 0x00800000, 0x00010000, 0x00020000, 0x00200000
DS_SETFONT, DS_CENTER = 0x40, 0x0800
BS_PUSH, BS_DEFPUSH, BS_AUTOCHECK, BS_AUTORADIO = 0x0, 0x1, 0x3, 0x9
SS_LEFT, SS_NOPREFIX, SS_NOTIFY = 0x0, 0x80, 0x100
ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY = 0x4, 0x80, 0x800
SHOWN = WS_VISIBLE


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def dialog(width, height, caption, controls):
    lines = ["DIALOG 0x%08X 0x0 0 0 %d %d %s" % (WS_POPUP | DS_SETFONT | DS_CENTER, width, height, quoted(caption))]
    for control_id, kind, style, x, y, w, h, text in controls:
        lines.append("CONTROL %d %s 0x%08X %d %d %d %d %s" % (control_id, kind, style | SHOWN, x, y, w, h, quoted(text)))
    return "\n".join(lines) + "\n"


def button_row(forward, forward_text, default=True):
    # The pages place the row themselves; these are only its members.
    return [
        (1013, "Button", BS_PUSH, 0, 0, 28, 20, ""),
        (8, "Button", BS_PUSH, 0, 0, 39, 20, ""),
        (1014, "Button", BS_PUSH | WS_TABSTOP, 0, 371, 69, 22, "上一步(&P)"),
        (forward, "Button", (BS_DEFPUSH if default else BS_PUSH) | WS_TABSTOP, 0, 371, 69, 22, forward_text),
        (2, "Button", BS_PUSH | WS_TABSTOP, 0, 371, 69, 22, "取消(&C)"),
    ]


def page_frame():
    controls = [(1009, "Static", SS_NOPREFIX, 9, 7, 433, 25, ""), (1010, "Static", SS_NOPREFIX, 10, 340, 290, 20, "")]
    controls += [(3001 + i, "Static", SS_NOPREFIX, 0, 340, 30, 18, "") for i in range(5)]
    controls += [(3006 + i, "Button", BS_PUSH | WS_DISABLED, 0, 340, 8, 14, "") for i in range(4)]
    return controls


def dialogs():
    out = {}
    out[1001] = dialog(340, 150, "", [
        (1009, "Static", SS_NOPREFIX, 25, 6, 233, 25, ""),
        (8, "Button", BS_PUSH, 0, 0, 39, 20, ""),
        (1011, "Static", SS_NOPREFIX, 80, 55, 237, 80, ""),
        (2033, "Static", SS_NOPREFIX | SS_NOTIFY, 80, 100, 200, 18, ""),
    ] + [(button_id, "Button", BS_PUSH | WS_TABSTOP, 0, 0, 69, 22, "")
         for button_id in (1018, 1019, 6, 7, 3, 4, 5)])
    out[1002] = dialog(340, 150, "", [
        (1009, "Static", SS_NOPREFIX, 25, 6, 233, 25, ""),
        (1013, "Button", BS_PUSH, 0, 0, 28, 20, ""),
        (8, "Button", BS_PUSH, 0, 0, 39, 20, ""),
        (1011, "Static", SS_NOPREFIX, 84, 62, 240, 36, ""),
        (2, "Button", BS_DEFPUSH | WS_TABSTOP, 263, 122, 69, 22, "取消"),
    ])
    out[1003] = dialog(540, 400, "", page_frame() + [
        (1029, "Static", SS_NOPREFIX, 20, 42, 500, 18, ""),
        (1021, "Edit", ES_MULTILINE | ES_READONLY | WS_BORDER | WS_VSCROLL, 20, 64, 480, 236, ""),
        (1020, "Button", BS_AUTOCHECK | WS_TABSTOP, 20, 306, 480, 20, ""),
    ] + button_row(1015, "下一步(&N)"))
    out[1005] = dialog(540, 400, "", page_frame() + [
        (1029, "Static", SS_NOPREFIX, 20, 50, 120, 18, ""),
        (1007, "Button", BS_AUTOCHECK | WS_TABSTOP, 84, 75, 300, 18, ""),
        (1017, "Button", BS_AUTOCHECK | WS_TABSTOP, 84, 99, 300, 18, ""),
        (3016, "Button", BS_AUTOCHECK | WS_TABSTOP, 84, 123, 300, 18, ""),
        (2030, "Static", SS_NOPREFIX, 20, 198, 120, 18, ""),
        (1033, "Static", SS_NOPREFIX, 20, 222, 60, 36, ""),
        (1035, "Button", BS_AUTOCHECK | WS_TABSTOP, 84, 222, 100, 18, ""),
        (1036, "Button", BS_AUTOCHECK | WS_TABSTOP, 84, 246, 100, 18, ""),
    ] + button_row(1015, "下一步(&N)"))
    out[1006] = dialog(540, 400, "", page_frame() + [
        (1011, "Static", SS_NOPREFIX, 20, 50, 120, 18, ""),
        (1040, "Edit", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 84, 75, 356, 22, ""),
        (1041, "Button", BS_PUSH | WS_TABSTOP, 450, 75, 69, 22, ""),
        (1043, "Static", SS_NOPREFIX, 84, 104, 430, 18, ""),
        (1015, "Static", SS_NOPREFIX, 20, 145, 110, 18, ""),
        (1017, "Static", SS_NOPREFIX, 84, 168, 430, 18, ""),
        (1000, "Button", BS_AUTORADIO | WS_GROUP | WS_TABSTOP, 84, 192, 430, 18, ""),
        (1002, "Button", BS_AUTORADIO, 84, 214, 430, 18, ""),
        (1001, "Button", BS_AUTORADIO, 84, 236, 430, 18, ""),
        (1044, "Edit", ES_AUTOHSCROLL | ES_READONLY | WS_BORDER, 84, 262, 356, 22, ""),
        (1045, "Button", BS_PUSH | WS_TABSTOP, 450, 262, 69, 22, ""),
    ] + button_row(1016, "安装(&I)"))
    out[1007] = dialog(540, 400, "", page_frame() + [
        (1011, "Static", SS_NOPREFIX, 10, 340, 300, 20, ""),
        (1044, "Static", SS_NOPREFIX, 2, 315, 536, 10, ""),
    ] + button_row(1016, "安装(&I)", default=False))
    out[1008] = dialog(540, 400, "", page_frame() + [
        (1011, "Static", SS_NOPREFIX, 20, 48, 100, 18, ""),
        (1045, "Button", BS_AUTOCHECK | WS_TABSTOP, 140, 80, 360, 18, ""),
        (1046, "Button", BS_AUTOCHECK | WS_TABSTOP, 140, 104, 360, 18, ""),
        (1047, "Button", BS_AUTOCHECK | WS_TABSTOP, 140, 128, 360, 18, ""),
        (1038, "Button", BS_AUTOCHECK | WS_TABSTOP, 140, 152, 360, 18, ""),
    ] + button_row(1017, "完成(&F)"))
    return out


LICENSE = """MorvaleVemi2011 软件许可协议

一、总则
本协议是您与Morvale公司之间关于安装和使用MorvaleVemi2011软件（以下简称“本软件”）的协议。请您在安装本软件前仔细阅读本协议；安装本软件即表示您同意本协议的全部条款。

二、许可范围
1. 您可以在个人电脑上安装、使用、显示和运行本软件的一份副本。
2. 您不得对本软件进行反向工程、反向编译或反汇编，也不得出租、出借或转让本软件。

三、用户数据
本软件在您选择的个人文件夹中保存消息记录等数据。卸载本软件时，这些数据不会被删除。

四、青少年上网安全指引
1. 不要在网上透露自己和家人的真实姓名、住址、电话和学校。
2. 不要与网上认识的陌生人单独见面。
3. 遇到让自己不舒服的信息时，请告诉父母或老师。
4. 合理安排上网时间，注意保护视力。

五、其他
本协议的解释权归Morvale公司所有。
"""


def utf16(text):
    return b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le")


def main():
    folder, archives = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    lines = ["# Generated by make_resources.py: the setup's archives, skin, dialogs and texts."]
    with open(archives, encoding="utf-8") as manifest:
        base = os.path.dirname(os.path.abspath(archives))
        for line in manifest:
            words = line.split()
            if len(words) == 4 and not line.startswith("#"):
                lines.append(" ".join(words[:3] + [os.path.join(base, words[3])]))
    for image_id, image in sorted(images().items()):
        name = "skin%d.png" % image_id
        image.save(os.path.join(folder, name))
        lines.append("PNG %d 0 %s" % (image_id, name))
    icon_file = os.path.join(folder, "icon108.ico")
    program_icon(32).save(icon_file, format="ICO", sizes=[(16, 16), (32, 32)],
                          append_images=[program_icon(16)])
    lines.append("RT_GROUP_ICON 108 0 icon108.ico")
    for dialog_id, text in sorted(dialogs().items()):
        name = "dialog%d.txt" % dialog_id
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)
        lines.append("RT_DIALOG %d 0 %s" % (dialog_id, name))
    with open(os.path.join(folder, "license.txt"), "wb") as out:
        out.write(utf16(LICENSE))
    lines.append("LICENSE 2018 0 license.txt")
    with open(os.path.join(folder, "cfg.txt"), "wb") as out:
        out.write(utf16(str(SLIDES)))
    lines.append("CFG 132 0 cfg.txt")
    with open(os.path.join(folder, "resources.txt"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
