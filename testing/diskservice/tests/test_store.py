"""The store's database file as it grows: the WAL is copied into the database by a thread
of its own, and started again once it has grown past its limit."""

import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import store  # noqa: E402


class Checkpoints(unittest.TestCase):
    def setUp(self):
        rows, limit = store.Checkpointer.ROWS, store.Checkpointer.LIMIT
        self.addCleanup(setattr, store.Checkpointer, "ROWS", rows)
        self.addCleanup(setattr, store.Checkpointer, "LIMIT", limit)
        store.Checkpointer.LIMIT = 200
        tmp = tempfile.TemporaryDirectory(prefix="diskservice-store-")
        self.addCleanup(tmp.cleanup)
        self.data = tmp.name
        self.wal = os.path.join(self.data, "disk.sqlite-wal")

    def open_store(self, rows):
        store.Checkpointer.ROWS = rows
        s = store.Store(self.data)
        self.addCleanup(s.db.close)
        user = s.user(1)
        return s, user, user.nodes[user.root]

    def in_database_file(self):
        """The file names held by the database file alone, without its WAL; None when
        the copy caught it being written."""
        spare = tempfile.mkdtemp(prefix="diskservice-copy-")
        self.addCleanup(shutil.rmtree, spare)
        shutil.copyfile(os.path.join(self.data, "disk.sqlite"), os.path.join(spare, "disk.sqlite"))
        db = sqlite3.connect(os.path.join(spare, "disk.sqlite"))
        try:
            if db.execute("SELECT 1 FROM sqlite_master WHERE name = 'nodes'").fetchone() is None:
                return []  # not even the table is there yet
            return sorted(name for (name,) in db.execute(
                "SELECT json_extract(doc, '$.name') FROM nodes WHERE json_extract(doc, '$.kind') = 'file'"))
        except sqlite3.DatabaseError:
            return None
        finally:
            db.close()

    def test_a_checkpoint_copies_the_wal_and_past_the_limit_starts_it_again(self):
        s, user, root = self.open_store(rows=10 ** 9)  # the thread never runs
        own = sqlite3.connect(os.path.join(self.data, "disk.sqlite"), isolation_level=None)
        self.addCleanup(own.close)
        names = []
        for i in range(20):  # one commit a row (two frames: the row and its key): below the limit
            names.append("a%02d" % i)
            s.new_file(user, root, names[-1], 1, "", "", 0)
            user.save()
        self.assertEqual(self.in_database_file(), [])
        before = os.path.getsize(self.wal)
        s.checkpoints.copy(own)
        self.assertEqual(self.in_database_file(), names)
        self.assertEqual(os.path.getsize(self.wal), before)  # copied, not cut back
        for i in range(250):  # past the limit
            names.append("b%03d" % i)
            s.new_file(user, root, names[-1], 1, "", "", 0)
            user.save()
        s.checkpoints.copy(own)
        self.assertEqual(os.path.getsize(self.wal), 0)
        self.assertEqual(self.in_database_file(), names)

    def test_the_thread_copies_after_its_rows(self):
        s, user, root = self.open_store(rows=20)
        names = []
        for i in range(25):
            names.append("c%02d" % i)
            s.new_file(user, root, names[-1], 1, "", "", 0)
            user.save()
        # The user's row and its root folder were the first two of the 20.
        deadline = time.monotonic() + 30
        while True:
            held = self.in_database_file()
            if held is not None and len(held) >= 18:
                break
            self.assertLess(time.monotonic(), deadline, "no checkpoint after 20 rows")
            time.sleep(0.01)
        self.assertEqual(held, names[:len(held)])

    def test_a_store_opened_again_holds_what_was_written(self):
        s, user, root = self.open_store(rows=20)
        for i in range(100):
            s.new_file(user, root, "g%d" % i, 1, "", "", 0)
            user.save()
        s.db.close()
        again = store.Store(self.data)
        self.addCleanup(again.db.close)
        names = sorted(n["name"] for n in again.users[1].nodes.values() if n["kind"] == "file")
        self.assertEqual(names, sorted("g%d" % i for i in range(100)))


if __name__ == "__main__":
    unittest.main()
