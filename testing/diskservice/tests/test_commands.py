"""Every command of the protocol, with the answers compared byte for byte."""

import struct
import unittest

from support import (CLOCK, ServiceTest, extra_item, md5, name_item, sha1, status_of,
                     time_item, u8, u16, u32, u64)

ZERO = bytes(16)
HOST = b"\x09127.0.0.1"


class UserAndDisk(ServiceTest):
    def user_info_body(self, root, mtime=CLOCK, files=0, used=0, tail=b"\x00"):
        return (u16(260) + u16(260) + u16(10) + u16(10000) + u16(0) + u32(1048576)
                + bytes([255, 3, 5, 0, 5, 10]) + u32(10485760) + u64(CLOCK) + u64(mtime)
                + u32(files) + u64(used) + bytes([0, 0, 0, 1]) + u32(60) + root + tail)

    def test_user_information_of_a_new_user_has_the_defaults(self):
        frame = self.expect(1, b"", self.user_info_body(self.fid("")))
        self.assertEqual(len(frame), 97)

    def test_user_information_counts_entries_and_space_and_carries_the_blob(self):
        self.mkdir("", "a")
        self.put_file("a", "f", b"12345")
        self.service.ctl("POST", "/users/%d/config" % self.uin, {"blob": "c0ffee"})
        self.expect(1, b"", self.user_info_body(self.fid(""), CLOCK + 3, 2, 5,
                                                b"\x01" + u16(3) + b"\xc0\xff\xee"))

    def test_user_information_sends_the_settings_made_through_the_control_api(self):
        settings = {"max_path": 100, "max_file_name": 50, "folder_deep": 4,
                    "max_file_count": 7, "limit5": 9, "max_file_size_kib": 4194304,
                    "retry_interval": 6, "retry_count": 2, "update_thread": 1,
                    "byte37": 8, "max_running_task": 3, "max_task": 4, "report_size": 0,
                    "user_type": 2, "user_state": 1, "user_right": 7, "use_timestamp": 0,
                    "timestamp_interval": 0}
        self.service.ctl("POST", "/users/%d/config" % self.uin, settings)
        body = (u16(100) + u16(50) + u16(4) + u16(7) + u16(9) + u32(4194304)
                + bytes([6, 2, 1, 8, 3, 4]) + u32(0) + u64(CLOCK) + u64(CLOCK) + u32(0)
                + u64(0) + bytes([2, 1, 7, 0]) + u32(0) + self.fid("") + b"\x00")
        self.expect(1, b"", body)

    def test_apply_disk_and_data_import_answer_without_body(self):
        self.expect(2, b"", b"")
        self.expect(3, b"\x01", b"")
        self.expect(3, b"\x00", b"")
        tree = self.service.tree(self.uin)
        self.assertTrue(tree["applied"])
        self.assertTrue(tree["imported"])

    def test_data_import_flag_other_than_0_or_1_is_refused(self):
        self.refused(3, b"\x02", 10)

    def test_time_stamp_moves_on_every_change(self):
        self.expect(13, b"", u64(CLOCK))
        self.mkdir("", "a")
        self.expect(13, b"", u64(CLOCK + 1))
        self.mkdir("", "b")
        self.expect(13, b"", u64(CLOCK + 2))

    def test_answer_carries_the_next_sequence_number(self):
        for seq, following in ((4711, 4712), (0xFFFFFFFF, 0)):
            self.seq = seq
            head, frame = self.send(13, b"")
            self.assertEqual(frame[:4], u32(following))


class Listing(ServiceTest):
    def folder_record(self, path, name, t):
        return (self.fid(path) + u64(t) + u64(t) + b"\x00" + bytes(8) + b"\x01"
                + name_item(name))

    def file_record(self, path, name, data, ctime, mtime, completed=None):
        completed = len(data) if completed is None else completed
        return (self.key(path) + u64(ctime) + u64(len(data)) + u64(completed) + sha1(data)
                + md5(data) + bytes(4) + b"\x02" + name_item(name) + b"\x03" + u16(8) + u64(mtime))

    def test_empty_root_lists_no_records_with_the_separator(self):
        self.expect(14, ZERO + self.fid("") + u64(0),
                    u64(CLOCK) + u16(0) + u32(0x88888888) + u16(0))

    def test_folder_and_file_records(self):
        self.mkdir("", "a")  # CLOCK + 1
        self.put_file("", "f.txt", b"hello", mtime=1234)  # slot CLOCK + 2, done CLOCK + 3
        body = (u64(CLOCK + 3) + u16(1) + self.folder_record("a", "a", CLOCK + 1)
                + u32(0x88888888) + u16(1)
                + self.file_record("f.txt", "f.txt", b"hello", CLOCK + 2, 1234))
        self.expect(14, ZERO + self.fid("") + u64(0), body)

    def test_subfolder_listing_names_its_parent(self):
        self.mkdir("", "a")
        self.mkdir("a", "b")
        body = (u64(CLOCK + 2) + u16(1) + self.folder_record("a\\b", "b", CLOCK + 2)
                + u32(0x88888888) + u16(0))
        self.expect(14, self.fid("") + self.fid("a") + u64(0), body)

    def test_incomplete_file_is_listed_with_what_was_received(self):
        folder = self.fid("")
        data = b"0123456789"
        self.send(5, ZERO + folder + sha1(data) + md5(data) + u64(10) + b"\x02"
                  + name_item("part") + time_item(5))
        server_key = self.find("part")["server_key"]
        self.service.http("PUT", "/upload/%s?offset=0" % server_key, data[:4])
        body = (u64(CLOCK + 1) + u16(0) + u32(0x88888888) + u16(1)
                + self.file_record("part", "part", data, CLOCK + 1, 5, completed=4))
        self.expect(14, ZERO + folder + u64(0), body)

    def test_folder_unchanged_since_the_given_time_is_up_to_date(self):
        self.mkdir("", "a")  # root time CLOCK + 1
        self.refused(14, ZERO + self.fid("") + u64(CLOCK + 1), 1018)
        head, _ = self.send(14, ZERO + self.fid("") + u64(CLOCK))
        self.assertEqual(status_of(head), 200)

    def test_missing_folder_or_wrong_parent_gives_folder_missing(self):
        self.mkdir("", "a")
        self.refused(14, ZERO + b"\x55" * 16 + u64(0), 1019)
        self.refused(14, ZERO + self.fid("a") + u64(0), 1019)


class CreateFolder(ServiceTest):
    def create(self, name, parent="", grand=ZERO):
        return grand + self.fid(parent) + b"\x01" + name_item(name)

    def test_created_folder_answer_and_tree(self):
        seq = self.seq
        head, frame = self.send(12, self.create("新建"))
        node = self.find("新建")
        t = CLOCK + 1
        self.assertEqual(frame, struct.pack("<IIHH8s", seq + 1, self.uin, 12, 49, bytes(8))
                         + bytes.fromhex(node["id"]) + u64(t) + u64(t) + bytes(9) + u64(t))
        self.assertEqual((node["ctime"], node["mtime"], self.root()["mtime"]), (t, t, t))
        self.assertEqual(len(frame), 69)

    def test_refusals(self):
        self.mkdir("", "a")
        self.mkdir("a", "b")
        cases = [
            ("name exists", self.create("a"), 9),
            ("name exists in other case", self.create("A"), 9),
            ("separator in name", self.create("x\\y"), 12),
            ("reserved character", self.create("x?"), 12),
            ("blank name", self.create("  "), 12),
            ("empty name", self.create(""), 12),
            ("trailing dot", self.create("x."), 12),
            ("parent missing", ZERO + b"\x44" * 16 + b"\x01" + name_item("x"), 8),
            ("wrong grandparent", self.create("x", "a\\b", self.fid("")), 8),
        ]
        for what, body, code in cases:
            with self.subTest(what):
                self.refused(12, body, code)

    def test_limits(self):
        self.service.ctl("POST", "/users/%d/config" % self.uin,
                         {"folder_deep": 2, "max_file_count": 3, "max_file_name": 5,
                          "max_path": 7})
        self.mkdir("", "a")
        self.mkdir("a", "b")
        self.refused(12, self.create("c", "a\\b", self.fid("a")), 17)
        self.refused(12, self.create("abcdef"), 12)
        self.refused(12, self.create("bcdef", "a", self.fid("")), 11)
        self.mkdir("", "c")
        self.refused(12, self.create("d"), 16)


class DeleteAndRename(ServiceTest):
    def test_delete_file_answers_the_parent_time_and_frees_its_space(self):
        self.mkdir("", "a")
        self.put_file("a", "f", b"12345")
        self.expect(9, self.fid("") + self.fid("a") + self.key("a\\f"), u64(CLOCK + 4))
        tree = self.service.tree(self.uin)
        self.assertEqual((tree["file_count"], tree["used_space"]), (1, 0))
        self.assertEqual(self.find("a")["mtime"], CLOCK + 4)

    def test_delete_file_of_another_folder_is_not_found(self):
        self.mkdir("", "a")
        key = self.put_file("", "f", b"x")
        self.refused(9, self.fid("") + self.fid("a") + key, 8)
        self.refused(9, self.fid("") + self.fid("") + key, 8)

    def test_delete_folder_answers_bytes_and_entries_removed(self):
        self.mkdir("", "a")
        self.mkdir("a", "b")
        self.put_file("a\\b", "f", b"12345")
        self.put_file("a", "g", b"123")
        self.expect(17, ZERO + self.fid("") + self.fid("a"),
                    u64(8) + u32(4) + u64(CLOCK + 7))
        self.assertEqual(self.root()["children"], [])
        self.assertEqual(self.service.tree(self.uin)["file_count"], 0)

    def test_root_cannot_be_deleted_or_renamed(self):
        self.refused(17, ZERO + ZERO + self.fid(""), 10)
        self.refused(15, ZERO + ZERO + self.fid("") + b"\x01" + name_item("x"), 10)

    def test_rename_file_takes_the_request_time(self):
        key = self.put_file("", "f", b"x")
        self.expect(10, ZERO + self.fid("") + key + b"\x02" + name_item("g")
                    + time_item(4242), u64(CLOCK + 3))
        node = self.find("g")
        self.assertEqual((node["key"].encode(), node["mtime"]), (key, 4242))

    def test_rename_to_another_case_of_the_same_name_is_allowed(self):
        key = self.put_file("", "f", b"x")
        head, _ = self.send(10, ZERO + self.fid("") + key + b"\x02" + name_item("F")
                            + time_item(1))
        self.assertEqual(status_of(head), 200)

    def test_rename_folder(self):
        self.mkdir("", "a")
        self.expect(15, ZERO + self.fid("") + self.fid("a") + b"\x01" + name_item("z"),
                    u64(CLOCK + 2))
        self.assertEqual(self.find("z")["mtime"], CLOCK + 1)

    def test_rename_refusals(self):
        self.mkdir("", "a")
        key = self.put_file("", "f", b"x")
        root = self.fid("")
        self.refused(10, ZERO + root + key + b"\x02" + name_item("a") + time_item(1), 9)
        self.refused(10, ZERO + root + key + b"\x01" + name_item("g"), 10)
        self.refused(15, ZERO + root + self.fid("a") + b"\x01" + name_item("f"), 9)
        self.refused(15, ZERO + root + self.fid("a") + b"\x01" + name_item("a:b"), 12)


class MoveAndCopy(ServiceTest):
    def test_move_file_stamps_both_folders(self):
        self.mkdir("", "a")
        key = self.put_file("", "f", b"abc")
        self.expect(11, ZERO + self.fid("") + key + self.fid("") + self.fid("a") + b"\x00",
                    u64(CLOCK + 4))
        self.assertEqual(self.find("a\\f")["key"].encode(), key)
        self.assertEqual((self.root()["mtime"], self.find("a")["mtime"]),
                         (CLOCK + 4, CLOCK + 4))

    def test_move_file_with_a_new_name_extra_text_and_time(self):
        self.mkdir("", "a")
        key = self.put_file("", "f", b"abc")
        self.expect(11, ZERO + self.fid("") + key + self.fid("") + self.fid("a") + b"\x03"
                    + name_item("复件 f") + extra_item("note") + time_item(777), u64(CLOCK + 4))
        node = self.find("a\\复件 f")
        self.assertEqual((node["extra"], node["mtime"]), ("note", 777))

    def test_move_file_refusals(self):
        self.mkdir("", "a")
        self.put_file("a", "f", b"1")
        key = self.put_file("", "f", b"2")
        root = self.fid("")
        self.refused(11, ZERO + root + key + self.fid("") + self.fid("a") + b"\x00", 9)
        self.refused(11, ZERO + root + key + ZERO + b"\x66" * 16 + b"\x00", 8)
        self.refused(11, ZERO + root + key + self.fid("") + self.fid("a") + b"\x01" + name_item("g"), 10)

    def test_move_folder(self):
        self.mkdir("", "a")
        self.mkdir("", "b")
        self.mkdir("b", "c")
        self.expect(16, ZERO + self.fid("") + self.fid("b") + self.fid("") + self.fid("a"),
                    u64(CLOCK + 4))
        self.assertEqual(self.find("a\\b\\c")["name"], "c")

    def test_move_folder_refusals(self):
        self.service.ctl("POST", "/users/%d/config" % self.uin, {"folder_deep": 3})
        self.mkdir("", "a")
        self.mkdir("a", "b")
        self.mkdir("a\\b", "c")
        self.mkdir("", "d")
        self.mkdir("d", "c")
        root = self.fid("")
        cases = [
            ("into itself", ZERO + root + self.fid("a") + self.fid("") + self.fid("a"), 10),
            ("below itself", ZERO + root + self.fid("a") + self.fid("a") + self.fid("a\\b"), 10),
            ("too deep", ZERO + root + self.fid("a") + self.fid("") + self.fid("d"), 17),
            ("name exists", root + self.fid("d") + self.fid("d\\c") + self.fid("a")
             + self.fid("a\\b"), 9),
            ("root", ZERO + ZERO + root + self.fid("") + self.fid("d"), 10),
        ]
        for what, body, code in cases:
            with self.subTest(what):
                self.refused(16, body, code)

    def test_copy_file(self):
        self.mkdir("", "a")
        key = self.put_file("", "f", b"abc", mtime=99)
        seq = self.seq
        head, frame = self.send(19, u32(self.uin) + self.fid("") + key + self.fid("") + self.fid("a")
                                + b"\x00")
        copy = self.find("a\\f")
        self.assertEqual(frame, struct.pack("<IIHH8s", seq + 1, self.uin, 19, 52, bytes(8))
                         + copy["key"].encode() + u64(CLOCK + 4) + u64(CLOCK + 4))
        self.assertNotEqual(copy["key"].encode(), key)
        self.assertEqual((copy["size"], copy["completed"], copy["mtime"]), (3, 3, 99))
        tree = self.service.tree(self.uin)
        self.assertEqual((tree["file_count"], tree["used_space"]), (3, 6))

    def test_copy_file_with_a_new_name(self):
        key = self.put_file("", "f", b"abc")
        head, _ = self.send(19, u32(self.uin) + self.fid("") + key + ZERO + self.fid("")
                            + b"\x03" + name_item("f copy") + extra_item("") + time_item(5))
        self.assertEqual(status_of(head), 200)
        self.assertEqual(self.find("f copy")["mtime"], 5)

    def test_copy_refusals(self):
        key = self.put_file("", "f", b"abc")
        root = self.fid("")
        self.refused(19, u32(self.uin + 1) + root + key + ZERO + root + b"\x00", 10)
        self.refused(19, u32(self.uin) + root + key + ZERO + root + b"\x00", 9)
        self.service.ctl("POST", "/users/%d/config" % self.uin, {"total_space": 5})
        self.refused(19, u32(self.uin) + root + key + ZERO + root + b"\x03" + name_item("g")
                     + extra_item("") + time_item(0), 18)


class Transfers(ServiceTest):
    data = b"the file's bytes"

    def pre_upload(self, name="f", data=None, folder=""):
        data = self.data if data is None else data
        return (self.parent_id(folder) + self.fid(folder) + sha1(data) + md5(data) + u64(len(data)) + b"\x02"
                + name_item(name) + time_item(1000))

    def slot(self, node, parent_time):
        server_key = bytes.fromhex(node["server_key"])
        return (node["key"].encode() + u64(node["ctime"]) + u64(parent_time) + u16(32)
                + server_key + bytes(348 - 32) + u16(self.service.port) + HOST)

    def test_upload_slot_for_a_new_file(self):
        seq = self.seq
        head, frame = self.send(5, self.pre_upload())
        node = self.find("f")
        self.assertEqual(head[:15], b"HTTP/1.1 200 OK")
        self.assertEqual(frame[20:], self.slot(node, CLOCK + 1))
        self.assertEqual(frame[:20], struct.pack("<IIHH8s", seq + 1, self.uin, 5, 414, bytes(8)))
        self.assertEqual(len(frame), 425 + 9)
        self.assertEqual((node["ctime"], node["mtime"], node["size"], node["completed"]),
                         (CLOCK + 1, 1000, len(self.data), 0))

    def test_same_file_again_holds_part_of_it_then_all_of_it(self):
        self.send(5, self.pre_upload())
        node = self.find("f")
        self.expect(5, self.pre_upload(), self.slot(node, CLOCK + 1), status=1023)
        self.service.http("PUT", "/upload/" + node["server_key"], self.data)
        self.refused(5, self.pre_upload(), 1022)

    def test_content_held_under_another_name_is_taken_without_an_upload(self):
        self.put_file("", "first", self.data)
        self.refused(5, self.pre_upload("second"), 1022)
        second = self.find("second")
        self.assertEqual((second["size"], second["completed"]), (len(self.data), len(self.data)))
        self.assertEqual(second["sha1"], self.find("first")["sha1"])

    def test_other_content_under_the_same_name_replaces_the_file(self):
        old = self.put_file("", "f", b"old")
        head, frame = self.send(5, self.pre_upload())
        self.assertEqual(status_of(head), 200)
        self.assertNotEqual(frame[20:56], old)
        tree = self.service.tree(self.uin)
        self.assertEqual((tree["file_count"], tree["used_space"]), (1, len(self.data)))

    def test_upload_slot_refusals(self):
        self.mkdir("", "d")
        self.refused(5, self.pre_upload("d"), 9)
        self.refused(5, self.pre_upload("a|b"), 12)
        self.service.ctl("POST", "/users/%d/config" % self.uin, {"max_file_size_kib": 0})
        self.refused(5, self.pre_upload(), 19)
        self.service.ctl("POST", "/users/%d/config" % self.uin,
                         {"max_file_size_kib": 1, "total_space": 4})
        self.refused(5, self.pre_upload(), 18)
        self.service.ctl("POST", "/users/%d/config" % self.uin, {"max_file_count": 1})
        self.refused(5, self.pre_upload(), 16)
        empty_with_other_sha1 = (ZERO + self.fid("") + sha1(b"x") + md5(b"") + u64(0) + b"\x02"
                                 + name_item("e") + time_item(1))
        self.refused(5, empty_with_other_sha1, 10)

    def test_report_progress(self):
        self.send(5, self.pre_upload())
        key = self.key("f")
        self.expect(6, self.fid("") + key + u64(3), b"")
        self.refused(6, self.fid("") + key + u64(len(self.data) + 1), 10)
        self.refused(6, ZERO + key + u64(3), 8)

    def test_resume_slot(self):
        self.mkdir("", "a")
        self.send(5, self.pre_upload(folder="a"))
        node = self.find("a\\f")
        self.service.http("PUT", "/upload/" + node["server_key"], self.data[:5])
        body = (self.fid("") + self.fid("a") + node["key"].encode() + sha1(self.data))
        self.expect(7, body, u16(32) + bytes.fromhex(node["server_key"]) + bytes(316)
                    + u16(self.service.port) + u64(CLOCK + 2) + HOST)
        self.assertEqual(self.find("a\\f")["completed"], 5)
        wrong = self.fid("") + self.fid("a") + node["key"].encode() + sha1(b"other")
        self.refused(7, wrong, 10)
        self.service.http("PUT", "/upload/%s?offset=5" % node["server_key"], self.data[5:])
        self.refused(7, body, 1022)

    def test_download_ticket(self):
        key = self.put_file("", "f", self.data)
        body = u32(self.uin) + self.fid("") + key + u32(1)
        head, frame = self.send(8, body)
        ticket = self.find("f")["ticket"]
        self.assertEqual(frame[20:], bytes.fromhex(ticket["key"]) + b"\x08vdticket"
                         + bytes(8) + b"\x10" + ticket["cookie_value"].encode()
                         + u16(self.service.port) + HOST)
        self.assertEqual(len(frame), 121 + 9)
        self.expect(8, body, frame[20:])  # the same ticket again

    def test_download_ticket_refusals(self):
        self.send(5, self.pre_upload())
        key = self.key("f")
        self.refused(8, u32(self.uin) + self.fid("") + key + u32(1), 20)
        self.refused(8, u32(self.uin) + self.fid("") + key + u32(2), 10)
        self.refused(8, u32(self.uin) + ZERO + key + u32(1), 8)


if __name__ == "__main__":
    unittest.main()
