#!/usr/bin/env python3
"""Writes the plugin manager's resources into a folder:
- catalogue.ini: UTF-16LE with a byte-order mark, CRLF line ends, one section "VemiPlugin"
  with one line per plugin (key=name|description|code), keys sorted;
- the skin (btn, btn_close, btn_min: strips of four frames; win_bg), PNG with alpha;
- icon0.png to icon38.png (24 x 24: the generic icon, then one per key in catalogue order)
  and group0.png, group1.png (16 x 16: closed and open group);
- plugwarden.ico: the program's icon at 16 x 16 and 32 x 32.

   make_assets.py FOLDER
"""
import colorsys
import os
import sys

from PIL import Image, ImageDraw

# key: (display name, description, recommendation code: 0 advise off, 1 advise on, 2 may be off)
PLUGINS = {
    "Clarivue": ("高清视频", "Vemi会员才能使用的高清视频聊天功能，非Vemi会员用户可以将此插件禁用。", 0),
    "Stowa": ("网络硬盘", "网络硬盘提供文件的存储、访问、共享、备份和群共享等功能，即免费网络存储空间服务。", 1),
    "Albumia": ("网络相册", "在聊天窗口中浏览好友的网络相册，分享照片。", 0),
    "Bardline": ("音乐盒", "在线收听音乐，与好友分享正在听的歌曲。", 2),
    "Beacon": ("消息提醒", "邮件、空间动态等新消息到达时在任务栏弹出提醒。", 1),
    "Calendo": ("日程提醒", "记录日程安排并按时提醒。", 2),
    "Cardfolio": ("名片夹", "保存和交换电子名片。", 0),
    "Chessyard": ("游戏大厅", "与好友一起进入游戏大厅下棋打牌。", 0),
    "Cloudnote": ("网络笔记", "随时记录笔记并保存在网络上，任何电脑都能查看。", 2),
    "Dailynews": ("每日资讯", "每天登录后弹出新闻资讯窗口。", 0),
    "Doodle": ("涂鸦板", "在聊天窗口中手绘涂鸦并发送给好友。", 2),
    "Emberpet": ("宠物乐园", "领养一只网络宠物，陪伴聊天。", 0),
    "Fileport": ("文件中转站", "离线文件暂存在服务器上，好友上线后再接收。", 1),
    "Gamebox": ("迷你游戏", "在聊天窗口中与好友玩小游戏。", 0),
    "Giftshop": ("礼物商城", "为好友挑选并赠送虚拟礼物。", 0),
    "Groupvote": ("群投票", "在群聊中发起投票并统计结果。", 2),
    "Healthguard": ("电脑管家", "检查电脑安全状况，清理垃圾文件。", 0),
    "Inputpad": ("拼音输入法", "随客户端提供的中文输入法候选栏。", 0),
    "Kiosk": ("网络购物", "在聊天窗口中浏览商品和优惠活动。", 0),
    "Lingua": ("翻译助手", "在聊天时即时翻译外文消息。", 2),
    "Livecast": ("视频直播", "观看好友和频道的视频直播。", 0),
    "Mailbox": ("邮箱助手", "新邮件提醒，一键进入网络邮箱。", 1),
    "Mapspot": ("位置分享", "在地图上向好友展示自己的位置。", 0),
    "Meetroom": ("多人语音", "与多位好友同时进行语音会议。", 2),
    "Mobisync": ("手机同步", "把通讯录和聊天记录同步到手机。", 2),
    "Newsfeed": ("好友动态", "查看好友空间和微博的最新动态。", 0),
    "Palette": ("个性皮肤", "更换客户端界面的皮肤和颜色。", 1),
    "Phototool": ("截图工具", "截取屏幕区域并直接发送给好友。", 1),
    "Quizhall": ("答题游戏", "与好友比赛答题，赢取积分。", 0),
    "Readroom": ("在线阅读", "在线阅读小说和杂志。", 0),
    "Remotehelp": ("远程协助", "请好友远程查看和操作自己的电脑，以便解决问题。", 1),
    "Safelock": ("帐号保护", "登录时检查帐号安全，防止盗号。", 1),
    "Showroom": ("秀场", "为自己的虚拟形象挑选服饰。", 0),
    "Stockwatch": ("股票行情", "查看实时股票行情和自选股提醒。", 2),
    "Tvguide": ("网络电视", "在线收看电视节目。", 0),
    "Weather": ("天气预报", "在主面板显示所在城市的天气。", 2),
    "Wordbank": ("词典", "划词翻译和查询单词释义。", 2),
    "Zonespace": ("个人空间", "写日志、传照片、装扮自己的个人空间。", 0),
}


# Frame colours of a strip: normal, hover, pressed, disabled.
FRAMES = [(64, 120, 200), (96, 156, 232), (40, 84, 150), (170, 170, 170)]


def strip(path, width, height, glyph=None):
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    frame = width // 4
    for i, colour in enumerate(FRAMES):
        x = i * frame
        draw.rounded_rectangle([x, 0, x + frame - 1, height - 1], radius=3, fill=colour + (255,))
        if glyph == "close":
            cx, cy = x + frame // 2, height // 2
            draw.line([cx - 4, cy - 4, cx + 4, cy + 4], fill="white", width=2)
            draw.line([cx - 4, cy + 4, cx + 4, cy - 4], fill="white", width=2)
        elif glyph == "min":
            cx, cy = x + frame // 2, height // 2
            draw.line([cx - 5, cy + 3, cx + 5, cy + 3], fill="white", width=2)
    image.save(path)


def background(path):
    image = Image.new("RGBA", (540, 400), (244, 247, 251, 255))
    draw = ImageDraw.Draw(image)
    for y in range(40):
        shade = int(50 + y * 1.5)
        draw.line([0, y, 539, y], fill=(30, shade, 130 + y, 255))
    draw.rectangle([0, 0, 539, 399], outline=(30, 60, 130, 255))
    image.save(path)


def icon(path, index, size=24):
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    r, g, b = colorsys.hsv_to_rgb((index * 0.61803) % 1.0, 0.65, 0.9) if index else (0.5, 0.55, 0.6)
    fill = (int(r * 255), int(g * 255), int(b * 255), 255)
    draw.rounded_rectangle([1, 1, size - 2, size - 2], radius=5, fill=fill, outline=(255, 255, 255, 200))
    # A few dots tell the icons apart beyond their colour.
    for bit in range(6):
        if index >> bit & 1:
            x, y = 6 + (bit % 3) * 6, 8 + (bit // 3) * 7
            draw.ellipse([x - 2, y - 2, x + 2, y + 2], fill="white")
    image.save(path)


def group_image(path, open_):
    image = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    colour = (60, 170, 80, 255) if open_ else (200, 70, 60, 255)
    draw.ellipse([1, 1, 14, 14], fill=colour)
    image.save(path)


def program_icon(path):
    image = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([2, 2, 61, 61], radius=12, fill=(240, 140, 30, 255))
    # A plug: two prongs over a body.
    draw.rectangle([22, 8, 28, 24], fill="white")
    draw.rectangle([36, 8, 42, 24], fill="white")
    draw.rounded_rectangle([14, 22, 50, 44], radius=6, fill="white")
    draw.rectangle([28, 44, 36, 58], fill="white")
    image.save(path, format="ICO", sizes=[(16, 16), (32, 32)])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    keys = sorted(PLUGINS)
    codes = [PLUGINS[k][2] for k in keys]
    # The icon list and the counts of the recommendation codes follow this table.
    assert len(keys) == 38 and [codes.count(c) for c in (0, 1, 2)] == [19, 8, 11], codes
    for name, description, _ in PLUGINS.values():
        assert " " not in name + description and "|" not in name + description
    lines = ["[VemiPlugin]"] + ["%s=%s|%s|%d" % ((k,) + PLUGINS[k]) for k in keys]
    with open(os.path.join(folder, "catalogue.ini"), "wb") as out:
        out.write(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
    strip(os.path.join(folder, "btn.png"), 276, 22)
    strip(os.path.join(folder, "btn_close.png"), 156, 20, "close")
    strip(os.path.join(folder, "btn_min.png"), 112, 20, "min")
    background(os.path.join(folder, "win_bg.png"))
    for i in range(len(keys) + 1):
        icon(os.path.join(folder, "icon%d.png" % i), i)
    group_image(os.path.join(folder, "group0.png"), False)
    group_image(os.path.join(folder, "group1.png"), True)
    program_icon(os.path.join(folder, "plugwarden.ico"))


if __name__ == "__main__":
    main()
