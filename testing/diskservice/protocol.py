"""The commands of the service protocol: each reads its request body and changes or
reads the user's disk, and gives the answer body that follows the 20-byte header.

A command raises ServiceError for a refusal (its code becomes the message status) and
wire.Malformed for a body that does not follow its layout (message status 10).
"""

import struct

import wire
from codes import (ALREADY_HELD, BAD_ARGUMENT, BUSY_TRANSFER, EXISTS, FILE_TOO_LARGE,
                   FOLDER_DEPTH, FOLDER_MISSING, FOLDER_UP_TO_DATE, PART_HELD, SUCCESS,
                   ServiceError)
from store import require
from wire import ITEM_EXTRA, ITEM_NAME, ITEM_TIME, u8, u16, u32, u64

EMPTY_SHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709"
LISTING_SHAPES = ("bare", "no_separator", "bad_separator", "blank_name", "unknown_item",
                  "overrun")


class Context:
    """What one command works with: the store (its lock held), the user, the request
    header, where transfers go, and the listing shape a fault asked for."""

    def __init__(self, store, user, header, host, port, listing_shape=None):
        self.store, self.user, self.header = store, user, header
        self.host, self.port = host, port
        self.listing_shape = listing_shape


def folder_hex(r):
    return r.take(wire.FOLDER_ID_SIZE).hex()


def file_key(r):
    raw = r.take(wire.FILE_KEY_SIZE)
    try:
        return raw.decode("ascii")
    except UnicodeDecodeError:
        return raw.hex()  # no such key was ever issued; the look-up fails with 8


def optional_rename(items):
    """Move and copy carry either no items or name, extra text and time together."""
    if not items:
        return None, None, None
    require(set(items) == {ITEM_NAME, ITEM_EXTRA, ITEM_TIME})
    return items[ITEM_NAME], items[ITEM_EXTRA], items[ITEM_TIME]


def key_field(node):
    return node["id"].encode("ascii")


def transfer_host(ctx):
    return u16(ctx.port) + wire.short_text(ctx.host)


# -- 1, 2, 3, 13: the user and the disk ---------------------------------------------

def user_info(ctx, r):
    r.end()
    user, c = ctx.user, ctx.user.config
    blob = bytes.fromhex(c["blob"])
    body = struct.pack("<HHHHHIBBBBBBI", c["max_path"], c["max_file_name"],
                       c["folder_deep"], c["max_file_count"], c["limit5"],
                       c["max_file_size_kib"], c["retry_interval"], c["retry_count"],
                       c["update_thread"], c["byte37"], c["max_running_task"],
                       c["max_task"], c["report_size"])
    body += struct.pack("<QQIQBBBBI", user.ctime, user.mtime, user.file_count(),
                        user.used_space(), c["user_type"], c["user_state"],
                        c["user_right"], c["use_timestamp"], c["timestamp_interval"])
    body += bytes.fromhex(user.root)
    body += u8(1) + u16(len(blob)) + blob if blob else u8(0)
    return body


def apply_disk(ctx, r):
    r.end()
    ctx.user.applied = True
    ctx.user.save()
    return b""


def data_import(ctx, r):
    flag = r.u8()
    r.end()
    require(flag in (0, 1))
    ctx.user.imported = ctx.user.imported or flag == 1
    ctx.user.save()
    return b""


def update_timestamp(ctx, r):
    r.end()
    return u64(ctx.user.mtime)


# -- 14: listing ----------------------------------------------------------------------

def folder_record(node, extra_items=b"", extra_count=0):
    items = [wire.answer_item(ITEM_NAME, node["name"])]
    if node["extra"]:
        items.append(wire.answer_item(ITEM_EXTRA, node["extra"]))
    return (bytes.fromhex(node["id"]) + u64(node["ctime"]) + u64(node["mtime"])
            + u8(node["flag"]) + bytes(8) + u8(len(items) + extra_count) + extra_items
            + b"".join(items))


def file_record(node, extra_items=b"", extra_count=0, with_name=True):
    items = [wire.answer_item(ITEM_NAME, node["name"])] if with_name else []
    if node["extra"]:
        items.append(wire.answer_item(ITEM_EXTRA, node["extra"]))
    items.append(wire.answer_item(ITEM_TIME, node["mtime"]))
    return (key_field(node) + u64(node["ctime"]) + u64(node["size"])
            + u64(node["completed"]) + bytes.fromhex(node["sha1"])
            + bytes.fromhex(node["md5"]) + bytes(4) + u8(len(items) + extra_count)
            + extra_items + b"".join(items))


def file_list(ctx, r):
    parent, folder_id, since = folder_hex(r), folder_hex(r), r.u64()
    r.end()
    user = ctx.user
    folder = ctx.store.folder(user, parent, folder_id, missing=FOLDER_MISSING)
    if since and folder["mtime"] <= since:
        raise ServiceError(FOLDER_UP_TO_DATE)
    children = user.children(folder["id"])
    folders = [n for n in children if n["kind"] == "folder"]
    files = [n for n in children if n["kind"] == "file"]
    shape = ctx.listing_shape
    if shape == "bare":
        return b""
    lone = (u8(9), 1) if shape == "unknown_item" else (b"", 0)
    frecs = [folder_record(n, *lone) for n in folders]
    rrecs = [file_record(n, *lone) for n in files]
    if shape == "blank_name":
        blank = dict(folders[0] if folders else folder, name="  ", extra="")
        frecs.append(folder_record(blank))
        if files:
            rrecs.append(file_record(files[0], with_name=False))
    body = u64(folder["mtime"]) + u16(len(frecs)) + b"".join(frecs)
    if shape != "no_separator":
        separator = 0x77777777 if shape == "bad_separator" else wire.LIST_SEPARATOR
        body += u32(separator) + u16(len(rrecs)) + b"".join(rrecs)
    if shape == "overrun":
        body = body[:-1]
    return body


# -- 12, 9, 17, 10, 15: create, delete, rename -----------------------------------------

def create_folder(ctx, r):
    grandparent, parent_id = folder_hex(r), folder_hex(r)
    items = r.items()
    r.end()
    require(set(items) == {ITEM_NAME})
    store, user = ctx.store, ctx.user
    parent = store.folder(user, grandparent, parent_id)
    name = items[ITEM_NAME]
    user.check_name(name, parent)
    if user.child_named(parent["id"], name):
        raise ServiceError(EXISTS)
    user.check_depth(user.depth(parent) + 1)
    user.check_room(1, 0)
    t = store.stamp(user, parent)
    node = user.add({"kind": "folder", "id": wire.uuid_hex(), "parent": parent["id"], "name": name,
                     "ctime": t, "mtime": t, "flag": 0, "extra": ""})
    user.save()
    return bytes.fromhex(node["id"]) + u64(t) + u64(t) + bytes(9) + u64(t)


def delete_file(ctx, r):
    grandparent, parent, key = folder_hex(r), folder_hex(r), file_key(r)
    r.end()
    store, user = ctx.store, ctx.user
    node = store.file(user, parent, key, grandparent)
    store.remove(user, [node])
    t = store.stamp(user, user.nodes[parent])
    user.save()
    return u64(t)


def delete_folder(ctx, r):
    grandparent, parent, folder_id = folder_hex(r), folder_hex(r), folder_hex(r)
    r.end()
    store, user = ctx.store, ctx.user
    node = store.folder(user, parent, folder_id)
    store.check_grandparent(user, node, grandparent)
    require(node["id"] != user.root)
    gone = user.subtree(node)
    freed = sum(n["size"] for n in gone if n["kind"] == "file")
    store.remove(user, gone)
    t = store.stamp(user, user.nodes[parent])
    user.save()
    return u64(freed) + u32(len(gone)) + u64(t)


def rename(ctx, node, name):
    user = ctx.user
    parent = user.parent_of(node)
    user.check_name(name, parent)
    if user.child_named(parent["id"], name, besides=node["id"]):
        raise ServiceError(EXISTS)
    if node["kind"] == "folder":
        user.check_subtree_paths(node, parent, name)
    node["name"] = name
    return ctx.store.stamp(user, parent)


def rename_file(ctx, r):
    grandparent, parent, key = folder_hex(r), folder_hex(r), file_key(r)
    items = r.items()
    r.end()
    require(set(items) == {ITEM_NAME, ITEM_TIME})
    node = ctx.store.file(ctx.user, parent, key, grandparent)
    t = rename(ctx, node, items[ITEM_NAME])
    node["mtime"] = items[ITEM_TIME]
    ctx.user.save()
    return u64(t)


def rename_folder(ctx, r):
    grandparent, parent, folder_id = folder_hex(r), folder_hex(r), folder_hex(r)
    items = r.items()
    r.end()
    require(set(items) == {ITEM_NAME})
    node = ctx.store.folder(ctx.user, parent, folder_id)
    ctx.store.check_grandparent(ctx.user, node, grandparent)
    require(node["id"] != ctx.user.root)
    t = rename(ctx, node, items[ITEM_NAME])
    ctx.user.save()
    return u64(t)


# -- 11, 16, 19: move and copy ----------------------------------------------------------

def place(ctx, node, destination, name):
    """Checks that `node` may go into `destination` under `name`."""
    user = ctx.user
    user.check_name(name, destination)
    if user.child_named(destination["id"], name, besides=node["id"]):
        raise ServiceError(EXISTS)


def move_file(ctx, r):
    grandparent, parent, key = folder_hex(r), folder_hex(r), file_key(r)
    dest_parent, dest_id = folder_hex(r), folder_hex(r)
    name, extra, when = optional_rename(r.items())
    r.end()
    store, user = ctx.store, ctx.user
    node = store.file(user, parent, key, grandparent)
    destination = store.folder(user, dest_parent, dest_id)
    place(ctx, node, destination, name if name is not None else node["name"])
    old_parent = user.parent_of(node)
    if name is not None:
        node["name"], node["extra"] = name, extra
        if when:
            node["mtime"] = when
    node["parent"] = destination["id"]
    t = store.stamp(user, old_parent, destination)
    user.save()
    return u64(t)


def move_folder(ctx, r):
    grandparent, parent, folder_id = folder_hex(r), folder_hex(r), folder_hex(r)
    dest_parent, dest_id = folder_hex(r), folder_hex(r)
    r.end()
    store, user = ctx.store, ctx.user
    node = store.folder(user, parent, folder_id)
    store.check_grandparent(user, node, grandparent)
    destination = store.folder(user, dest_parent, dest_id)
    require(node["id"] != user.root)
    require(destination not in user.subtree(node))
    place(ctx, node, destination, node["name"])
    if user.depth(destination) + 1 + user.tallest_below(node) > user.config["folder_deep"]:
        raise ServiceError(FOLDER_DEPTH)
    user.check_subtree_paths(node, destination, node["name"])
    old_parent = user.parent_of(node)
    node["parent"] = destination["id"]
    t = store.stamp(user, old_parent, destination)
    user.save()
    return u64(t)


def copy_file(ctx, r):
    uin = r.u32()
    parent, key = folder_hex(r), file_key(r)
    dest_parent, dest_id = folder_hex(r), folder_hex(r)
    name, extra, when = optional_rename(r.items())
    r.end()
    require(uin == ctx.header.uin)
    store, user = ctx.store, ctx.user
    source = store.file(user, parent, key)
    destination = store.folder(user, dest_parent, dest_id)
    if source["completed"] != source["size"]:
        raise ServiceError(BUSY_TRANSFER)
    if name is None:
        name, extra, when = source["name"], source["extra"], 0
    place(ctx, {"id": None}, destination, name)
    user.check_room(1, source["size"])
    node = store.new_file(user, destination, name, source["size"], source["sha1"],
                          source["md5"], when or source["mtime"], extra)
    store.copy_blob(user, source, node)
    node["completed"] = source["size"]
    t = store.stamp(user, destination)
    node["ctime"] = t
    user.save()
    return key_field(node) + u64(t) + u64(t)


# -- 5, 6, 7, 8: transfers ---------------------------------------------------------------

def upload_slot(ctx, node, parent_time):
    key = bytes.fromhex(ctx.store.give_server_key(ctx.user, node))
    return (key_field(node) + u64(node["ctime"]) + u64(parent_time) + u16(len(key))
            + wire.padded(key, wire.SERVER_KEY_FIELD) + transfer_host(ctx))


def pre_upload(ctx, r):
    grandparent, folder_id = folder_hex(r), folder_hex(r)
    sha1, md5 = r.take(wire.SHA1_SIZE).hex(), r.take(wire.MD5_SIZE).hex()
    size = r.u64()
    items = r.items()
    r.end()
    require(set(items) == {ITEM_NAME, ITEM_TIME})
    store, user = ctx.store, ctx.user
    folder = store.folder(user, grandparent, folder_id)
    name = items[ITEM_NAME]
    user.check_name(name, folder)
    old = user.child_named(folder["id"], name)
    if old is not None and old["kind"] == "folder":
        raise ServiceError(EXISTS)
    if old is not None and old["sha1"] == sha1 and old["size"] == size:
        if old["completed"] == size:
            raise ServiceError(ALREADY_HELD)
        ctx.status = PART_HELD
        user.save()
        return upload_slot(ctx, old, folder["mtime"])
    if size > user.config["max_file_size_kib"] * 1024:
        raise ServiceError(FILE_TOO_LARGE)
    if size == 0 and sha1 != EMPTY_SHA1:
        raise ServiceError(BAD_ARGUMENT)
    replaced = [old] if old is not None else []
    user.check_room(1 - len(replaced), size - sum(n["size"] for n in replaced))
    store.remove(user, replaced)
    node = store.new_file(user, folder, name, size, sha1, md5, items[ITEM_TIME])
    t = store.stamp(user, folder)
    node["ctime"] = t
    held = user.complete_file_with(sha1, md5, size) if size > 0 else None
    if held is not None:
        # Content the disk holds under another name: the new name takes it at once, as a
        # disk that keeps one copy of each content does.
        store.copy_blob(user, held, node)
        node["completed"] = size
        user.save()
        raise ServiceError(ALREADY_HELD)
    body = upload_slot(ctx, node, t)
    user.save()
    return body


def report_progress(ctx, r):
    parent, key, completed = folder_hex(r), file_key(r), r.u64()
    r.end()
    node = ctx.store.file(ctx.user, parent, key)
    require(completed <= node["size"])
    return b""


def resume_upload(ctx, r):
    grandparent, parent, key = folder_hex(r), folder_hex(r), file_key(r)
    sha1 = r.take(wire.SHA1_SIZE).hex()
    r.end()
    user = ctx.user
    node = ctx.store.file(user, parent, key, grandparent)
    require(sha1 == node["sha1"])
    if node["completed"] == node["size"]:
        raise ServiceError(ALREADY_HELD)
    key_bytes = bytes.fromhex(ctx.store.give_server_key(user, node))
    body = (u16(len(key_bytes)) + wire.padded(key_bytes, wire.SERVER_KEY_FIELD)
            + u16(ctx.port) + u64(user.parent_of(node)["mtime"]) + wire.short_text(ctx.host))
    user.save()
    return body


def pre_download(ctx, r):
    uin, parent, key, one = r.u32(), folder_hex(r), file_key(r), r.u32()
    r.end()
    require(uin == ctx.header.uin and one == 1)
    user = ctx.user
    node = ctx.store.file(user, parent, key)
    if node["completed"] != node["size"]:
        raise ServiceError(BUSY_TRANSFER)
    ticket = ctx.store.give_ticket(user, node)
    name, value = ticket["cookie_name"].encode(), ticket["cookie_value"].encode()
    body = (bytes.fromhex(ticket["key"]) + u8(len(name)) + wire.padded(name, wire.COOKIE_FIELD)
            + u8(len(value)) + wire.padded(value, wire.COOKIE_FIELD) + transfer_host(ctx))
    user.save()
    return body


COMMANDS = {
    1: user_info, 2: apply_disk, 3: data_import, 5: pre_upload, 6: report_progress,
    7: resume_upload, 8: pre_download, 9: delete_file, 10: rename_file, 11: move_file,
    12: create_folder, 13: update_timestamp, 14: file_list, 15: rename_folder,
    16: move_folder, 17: delete_folder, 19: copy_file,
}


def run(ctx, body_reader):
    """Runs one command; returns (message status, answer body)."""
    ctx.status = SUCCESS
    command = COMMANDS.get(ctx.header.code)
    if command is None:
        raise wire.Malformed("unknown command %d" % ctx.header.code)
    answer = command(ctx, body_reader)
    return ctx.status, answer
