"""The users' disks: folder trees, file data, limits and the disk time stamp.

The users' limits, times and trees live in <data>/disk.sqlite (one row a user, one row an
entry), written as one transaction a request from what the request changed; the bytes of
each file in <data>/users/<uin>/files/<file key>. The trees are also held in memory,
indexed by folder.
Everything is guarded by one lock; callers take it with `with store.lock:`.
"""

import hashlib
import json
import os
import secrets
import shutil
import sqlite3
import threading
import time
import uuid

from codes import (BAD_ARGUMENT, FILE_COUNT, FOLDER_DEPTH, INVALID_NAME, INVALID_PATH,
                   NOT_FOUND, SPACE, ServiceError)

NO_FOLDER_HEX = "00" * 16
FORBIDDEN_NAME_CHARS = set('\\/:*?"<>|')

# Limits and user fields sent in the user-information answer, with their defaults.
DEFAULT_CONFIG = {
    "max_path": 260,
    "max_file_name": 260,
    "folder_deep": 10,
    "max_file_count": 10000,
    "limit5": 0,
    "max_file_size_kib": 1048576,
    "retry_interval": 255,
    "retry_count": 3,
    "update_thread": 5,
    "byte37": 0,
    "max_running_task": 5,
    "max_task": 10,
    "report_size": 10485760,
    "user_type": 0,
    "user_state": 0,
    "user_right": 0,
    "use_timestamp": 1,
    "timestamp_interval": 60,
    "blob": "",  # hex; sent with the blob flag when not empty
    "total_space": 3221225472,  # checked here, never sent
    "signature_sha256": "",  # when set, requests must carry the signature it hashes
}
CONFIG_RANGES = {
    "max_path": 0xFFFF, "max_file_name": 0xFFFF, "folder_deep": 0xFFFF,
    "max_file_count": 0xFFFF, "limit5": 0xFFFF, "max_file_size_kib": 0xFFFFFFFF,
    "retry_interval": 0xFF, "retry_count": 0xFF, "update_thread": 0xFF, "byte37": 0xFF,
    "max_running_task": 0xFF, "max_task": 0xFF, "report_size": 0xFFFFFFFF,
    "user_type": 0xFF, "user_state": 0xFF, "user_right": 0xFF, "use_timestamp": 0xFF,
    "timestamp_interval": 0xFFFFFFFF, "total_space": 0xFFFFFFFFFFFFFFFF,
}


def name_key(name):
    """Names compare without letter case, as on the client's file systems."""
    return name.casefold()


class Node(dict):
    """One folder or file of a user's disk. Every change marks it for the next save and
    keeps the user's indexes (children by folder, used space) in step."""

    def __init__(self, user, seq, doc):
        super().__init__(doc)
        self.user = user
        self.seq = seq  # creation order: listings keep it across restarts

    def __setitem__(self, field, value):
        if field == "parent":
            self.user.kids[self["parent"]].discard(self["id"])
            self.user.kids.setdefault(value, set()).add(self["id"])
        elif field == "size":
            self.user.used += value - self["size"]
        super().__setitem__(field, value)
        self.user.dirty.add(self["id"])


class User:
    def __init__(self, store, uin, folder, now):
        self.store = store
        self.uin = uin
        self.folder = folder
        self.config = dict(DEFAULT_CONFIG)
        self.ctime = now
        self.mtime = now
        self.applied = False
        self.imported = False
        self.root = uuid.uuid4().hex
        self.nodes, self.kids, self.used, self.dirty = {}, {}, 0, set()
        self.saved_fields = None  # user_fields() as last written
        self.add({"kind": "folder", "id": self.root, "parent": NO_FOLDER_HEX, "name": "",
                  "ctime": now, "mtime": now, "flag": 0, "extra": ""})

    def add(self, doc, seq=None):
        """Takes a new entry into the tree; the Node that stands for it from now on."""
        node = Node(self, self.store.next_seq() if seq is None else seq, doc)
        self.nodes[node["id"]] = node
        self.kids.setdefault(node["parent"], set()).add(node["id"])
        self.used += node.get("size", 0)
        self.dirty.add(node["id"])
        return node

    def drop(self, node):
        del self.nodes[node["id"]]
        self.kids[node["parent"]].discard(node["id"])
        self.used -= node.get("size", 0)
        self.dirty.add(node["id"])

    # -- persistence ------------------------------------------------------------------
    def user_doc(self):
        return {"config": self.config, "ctime": self.ctime, "mtime": self.mtime,
                "applied": self.applied, "imported": self.imported, "root": self.root}

    def user_fields(self):
        """What the user's row holds, to tell a change without writing the row's text."""
        return (self.ctime, self.mtime, self.applied, self.imported, self.root, dict(self.config))

    def save(self):
        """Writes what changed since the last save, as one transaction (none when nothing
        did): the user's row only when one of its fields changed."""
        fields = self.user_fields()
        user_changed = fields != self.saved_fields
        if not user_changed and not self.dirty:
            return
        db = self.store.db
        # A single statement is a transaction of its own; only more take BEGIN and COMMIT.
        several = user_changed + len(self.dirty) > 1
        if several:
            db.execute("BEGIN")
        try:
            if user_changed:
                db.execute("INSERT OR REPLACE INTO users (uin, doc) VALUES (?, ?)",
                           (self.uin, json.dumps(self.user_doc(), ensure_ascii=False)))
            for node_id in self.dirty:
                node = self.nodes.get(node_id)
                if node is None:
                    db.execute("DELETE FROM nodes WHERE uin = ? AND id = ?", (self.uin, node_id))
                    continue
                row = (node.seq, json.dumps(node, ensure_ascii=False), self.uin, node_id)
                # A row already written is changed where it lies: a replace would delete it
                # and insert it anew, rewriting the key index's page besides the row's.
                if db.execute("UPDATE nodes SET seq = ?, doc = ? WHERE uin = ? AND id = ?", row).rowcount == 0:
                    db.execute("INSERT INTO nodes (seq, doc, uin, id) VALUES (?, ?, ?, ?)", row)
            if several:
                db.execute("COMMIT")
        except BaseException:
            if several:
                db.execute("ROLLBACK")
            raise
        self.dirty.clear()
        self.saved_fields = fields

    def blob_path(self, key):
        # Keys are issued here as UUID texts, so they are safe as file names.
        return os.path.join(self.folder, "files", key)

    # -- tree queries -----------------------------------------------------------------
    def children(self, folder_id):
        found = [self.nodes[i] for i in self.kids.get(folder_id, ()) if i != self.root]
        return sorted(found, key=lambda n: n.seq)

    def child_named(self, folder_id, name, besides=None):
        wanted = name_key(name)
        for n in self.children(folder_id):
            if name_key(n["name"]) == wanted and n["id"] != besides:
                return n
        return None

    def depth(self, node):
        """Folder level: 0 for the root, 1 for its children, ..."""
        level = 0
        while node["id"] != self.root:
            node = self.nodes[node["parent"]]
            level += 1
        return level

    def path(self, node):
        names = []
        while node["id"] != self.root:
            names.append(node["name"])
            node = self.nodes[node["parent"]]
        return "".join("\\" + n for n in reversed(names))

    def subtree(self, node):
        """The node and everything below it, parents before children."""
        out, pending = [], [node]
        while pending:
            n = pending.pop()
            out.append(n)
            if n["kind"] == "folder":
                pending.extend(self.children(n["id"]))
        return out

    def tallest_below(self, node):
        """How many folder levels the subtree adds below the node itself."""
        base = self.depth(node)
        return max(self.depth(n) for n in self.subtree(node)) - base

    def complete_file_with(self, sha1, md5, size):
        """A complete file of the disk with these digests and this size, or None."""
        for n in self.nodes.values():
            if n["kind"] == "file" and n["completed"] == n["size"] == size and n["sha1"] == sha1 \
                    and n["md5"] == md5:
                return n
        return None

    def file_count(self):
        return len(self.nodes) - 1

    def used_space(self):
        return self.used

    def parent_of(self, node):
        return self.nodes[node["parent"]]

    def grandparent_id(self, node):
        if node["id"] == self.root:
            return NO_FOLDER_HEX
        return self.nodes[node["parent"]]["parent"]

    # -- checks -----------------------------------------------------------------------
    def check_name(self, name, folder):
        stripped = name.strip()
        if (not stripped or stripped in (".", "..") or name != name.rstrip(" .")
                or any(c in FORBIDDEN_NAME_CHARS or ord(c) < 0x20 for c in name)):
            raise ServiceError(INVALID_NAME)
        if len(name) > self.config["max_file_name"]:
            raise ServiceError(INVALID_NAME)
        if len(self.path(folder)) + 1 + len(name) > self.config["max_path"]:
            raise ServiceError(INVALID_PATH)

    def check_room(self, entries, size):
        if self.file_count() + entries > self.config["max_file_count"]:
            raise ServiceError(FILE_COUNT)
        if self.used_space() + size > self.config["total_space"]:
            raise ServiceError(SPACE)

    def check_depth(self, folder_level):
        if folder_level > self.config["folder_deep"]:
            raise ServiceError(FOLDER_DEPTH)

    def check_subtree_paths(self, node, new_parent, new_name):
        """A moved or renamed folder must keep every path below it within the limit."""
        prefix = len(self.path(new_parent)) + 1 + len(new_name)
        old = len(self.path(node))
        for n in self.subtree(node):
            if len(self.path(n)) - old + prefix > self.config["max_path"]:
                raise ServiceError(INVALID_PATH)


class Store:
    def __init__(self, data_dir):
        self.data_dir = os.path.abspath(data_dir)
        self.lock = threading.RLock()
        self.users = {}
        self.fixed_clock = None
        self.server_keys = {}  # server key hex -> (uin, file key)
        self.tickets = {}  # download key hex -> (uin, file key)
        self.active_uploads = set()
        self.seq = 0
        os.makedirs(os.path.join(self.data_dir, "users"), exist_ok=True)
        # Guarded by the store lock like everything else, so any thread may use it.
        # Transactions are begun and committed by hand (isolation_level None), so that a save
        # of one row is that statement alone.
        self.db = sqlite3.connect(os.path.join(self.data_dir, "disk.sqlite"), check_same_thread=False,
                                  isolation_level=None)
        self.db.execute("PRAGMA journal_mode = WAL")
        # A commit reaches the WAL file before the answer goes out, so a killed process loses
        # nothing; only the fsync per commit is saved (a power loss may drop the last commits).
        self.db.execute("PRAGMA synchronous = NORMAL")
        self.db.execute("CREATE TABLE IF NOT EXISTS users (uin INTEGER PRIMARY KEY, doc TEXT NOT NULL)")
        self.db.execute("CREATE TABLE IF NOT EXISTS nodes (uin INTEGER NOT NULL, id TEXT NOT NULL,"
                        " seq INTEGER NOT NULL, doc TEXT NOT NULL, PRIMARY KEY (uin, id))")
        self._load()

    def next_seq(self):
        self.seq += 1
        return self.seq

    def _load(self):
        for uin, doc in self.db.execute("SELECT uin, doc FROM users ORDER BY uin").fetchall():
            user = User.__new__(User)
            fields = json.loads(doc)
            user.store, user.uin = self, uin
            user.folder = os.path.join(self.data_dir, "users", str(uin))
            user.config = dict(DEFAULT_CONFIG)
            user.config.update(fields["config"])
            user.ctime, user.mtime = int(fields["ctime"]), int(fields["mtime"])
            user.applied, user.imported = bool(fields["applied"]), bool(fields["imported"])
            user.root = fields["root"]
            user.nodes, user.kids, user.used, user.dirty = {}, {}, 0, set()
            self.users[uin] = user
        for uin, seq, doc in self.db.execute("SELECT uin, seq, doc FROM nodes ORDER BY seq").fetchall():
            user = self.users[uin]
            node = user.add(json.loads(doc), seq)
            self.seq = max(self.seq, seq)
            self._index(user, node)
        for user in self.users.values():
            if user.root not in user.nodes:
                raise ValueError("user %d: root folder missing" % user.uin)
            user.dirty.clear()
            user.saved_fields = user.user_fields()

    def _index(self, user, node):
        if node["kind"] != "file":
            return
        if node.get("server_key"):
            self.server_keys[node["server_key"]] = (user.uin, node["id"])
        if node.get("ticket"):
            self.tickets[node["ticket"]["key"]] = (user.uin, node["id"])

    def unindex(self, node):
        if node["kind"] != "file":
            return
        if node.get("server_key"):
            self.server_keys.pop(node["server_key"], None)
        if node.get("ticket"):
            self.tickets.pop(node["ticket"]["key"], None)

    def now(self):
        return self.fixed_clock if self.fixed_clock is not None else int(time.time())

    def user(self, uin):
        user = self.users.get(uin)
        if user is None:
            user = User(self, uin, os.path.join(self.data_dir, "users", str(uin)), self.now())
            self.users[uin] = user
            user.save()
        return user

    def stamp(self, user, *folders):
        """A change: the disk time stamp moves (strictly, even within one second) and
        the folders whose children changed take it as their modification time."""
        t = max(self.now(), user.mtime + 1)
        user.mtime = t
        for f in folders:
            f["mtime"] = t
        return t

    # -- look-ups by wire ids ---------------------------------------------------------
    def folder(self, user, parent_hex, folder_hex, missing=NOT_FOUND):
        node = user.nodes.get(folder_hex)
        if node is None or node["kind"] != "folder" or node["parent"] != parent_hex:
            raise ServiceError(missing)
        return node

    def file(self, user, parent_hex, key, grandparent_hex=None):
        node = user.nodes.get(key)
        if node is None or node["kind"] != "file" or node["parent"] != parent_hex:
            raise ServiceError(NOT_FOUND)
        if grandparent_hex is not None and user.grandparent_id(node) != grandparent_hex:
            raise ServiceError(NOT_FOUND)
        return node

    def check_grandparent(self, user, node, grandparent_hex):
        if user.grandparent_id(node) != grandparent_hex:
            raise ServiceError(NOT_FOUND)

    # -- changes ----------------------------------------------------------------------
    def new_file(self, user, parent, name, size, sha1, md5, mtime, extra=""):
        key = str(uuid.uuid4())
        node = user.add({"kind": "file", "id": key, "parent": parent["id"], "name": name,
                         "ctime": 0, "mtime": mtime, "flag": 0, "extra": extra, "size": size,
                         "completed": 0, "sha1": sha1, "md5": md5, "server_key": None,
                         "ticket": None})
        os.makedirs(os.path.dirname(user.blob_path(key)), exist_ok=True)
        open(user.blob_path(key), "wb").close()
        return node

    def give_server_key(self, user, node):
        if not node.get("server_key"):
            node["server_key"] = secrets.token_hex(32)
            self.server_keys[node["server_key"]] = (user.uin, node["id"])
        return node["server_key"]

    def give_ticket(self, user, node):
        if not node.get("ticket"):
            node["ticket"] = {"key": secrets.token_hex(64), "cookie_name": "vdticket",
                              "cookie_value": secrets.token_hex(8)}
            self.tickets[node["ticket"]["key"]] = (user.uin, node["id"])
        return node["ticket"]

    def remove(self, user, nodes):
        for n in nodes:
            self.unindex(n)
            user.drop(n)
            if n["kind"] == "file":
                try:
                    os.remove(user.blob_path(n["id"]))
                except FileNotFoundError:
                    pass

    def copy_blob(self, user, source, target):
        shutil.copyfile(user.blob_path(source["id"]), user.blob_path(target["id"]))

    def verify(self, user, node):
        h = hashlib.sha1()
        with open(user.blob_path(node["id"]), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 16), b""):
                h.update(chunk)
        return h.hexdigest() == node["sha1"]


def require(condition, code=BAD_ARGUMENT):
    if not condition:
        raise ServiceError(code)

