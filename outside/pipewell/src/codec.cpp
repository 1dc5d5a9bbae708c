/*
 * Translates between the JSON bodies of frames and the core's types. For a request, DecodeRequest
 * parses the body, checks type and id, and lets Build pick the message class, while Fields checks
 * each field it is asked for; a missing or mistyped one gives null. For answers, records become
 * JSON objects through Entry, UserInfo and Task, and Dump makes the final text. No state is kept
 * between calls.
 */
#include "codec.h"

#include <climits>
#include <optional>

#include "pipewell/ipc_msg.h"
#include "pipewell/wire.h"
#include "strata/disk_util.h"

namespace Stowa::IPC::Codec {

namespace {

using nlohmann::json;

// The request's fields, each read once with its type checked.
class Fields {
public:
    explicit Fields(const json& object) : object_(object) {}

    // A missing key and a value of another type both give nullopt, so Build refuses both alike. An
    // empty string is a value and passes.
    std::optional<CZvStringW> Text(const char* key) const
    {
        const auto it = object_.find(key);
        if (it == object_.end() || !it->is_string()) return std::nullopt;
        const std::string& utf8 = it->get_ref<const std::string&>();
        // A 0 inside would cut the text short and change what it names.
        if (utf8.find('\0') != std::string::npos) return std::nullopt;
        CZvStringW wide;
        DiskUtil::MByteToWChar(CZvStringA(utf8.c_str()), wide);
        return wide;
    }
    // An integer within int, or a boolean as 0 or 1.
    std::optional<int> Int(const char* key) const
    {
        const auto it = object_.find(key);
        if (it == object_.end()) return std::nullopt;
        if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
        if (!it->is_number_integer()) return std::nullopt;
        const auto v = it->get<std::int64_t>();
        // The parser stores non-negative numbers as unsigned. 18446744073709551615 read as int64
        // comes out as -1 and would pass the range test below, so large unsigned values are
        // refused here.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT_MAX) return std::nullopt;
        if (v < INT_MIN || v > INT_MAX) return std::nullopt;
        return static_cast<int>(v);
    }

private:
    // Not owned: the parsed frame has to outlive this object, as it does in DecodeRequest.
    const json& object_;
};

// Returns a new message that the caller owns, or null when the type is no request or a field is
// missing. The tests look at whether the optional holds something, not at its value: a result of 0
// still builds a message, a frame without result does not. Extra fields are ignored.
CMsgBase* Build(const std::string& type, const Fields& f, int cookie)
{
    namespace W = Wire;
    if (type == W::kUserInfo) return new CUserInfoMsg(cookie);
    if (type == W::kApplyDisk) return new CApplyDiskMsg(cookie);
    if (type == W::kDataImport) {
        const auto result = f.Int("result");
        return result ? new CDataImportMsg(cookie, *result) : nullptr;
    }
    if (type == W::kSignature) {
        const auto signature = f.Text("signature");
        return signature ? new CSignatureMsg(cookie, *signature) : nullptr;
    }
    if (type == W::kOpenFolder) {
        const auto path = f.Text("path");
        const auto update = f.Int("update");
        const auto refresh = f.Int("refresh");
        return path && update && refresh ? new COpenFolderMsg(cookie, *path, *update, *refresh) : nullptr;
    }
    if (type == W::kCopyFile || type == W::kMoveFile) {
        const auto src = f.Text("src");
        const auto dst = f.Text("dst");
        const auto undo = f.Int("undo");
        const auto overwrite = f.Int("overwrite");
        if (!src || !dst || !undo || !overwrite) return nullptr;
        if (type == W::kCopyFile) return new CCopyFileMsg(cookie, *src, *dst, *undo, *overwrite);
        return new CMoveFileMsg(cookie, *src, *dst, *undo, *overwrite);
    }
    if (type == W::kDeleteFile) {
        const auto path = f.Text("path");
        return path ? new CDeleteFileMsg(cookie, *path) : nullptr;
    }
    if (type == W::kCreateFile) {
        const auto path = f.Text("path");
        const auto folder = f.Int("folder");
        return path && folder ? new CCreateFileMsg(cookie, *path, *folder) : nullptr;
    }
    if (type == W::kRenameFile) {
        const auto path = f.Text("path");
        const auto name = f.Text("newName");
        return path && name ? new CRenameFileMsg(cookie, *path, *name) : nullptr;
    }
    if (type == W::kDiskTask) {
        const auto action = f.Int("action");
        const auto path = f.Text("path");
        const auto local = f.Text("localPath");
        return action && path && local ? new CDiskTaskMsg(cookie, *action, *path, *local) : nullptr;
    }
    return nullptr;
}

std::string Hex(const BYTE* bytes, int count)
{
    CZvStringW text;
    DiskUtil::ByteToString(bytes, count, text);
    return Utf8(text);
}

}  // namespace

CMsgBase* DecodeRequest(const std::string& body, int cookie, std::int64_t& id)
{
    // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
    // next test covers broken JSON too.
    const json frame = json::parse(body, nullptr, false);
    if (!frame.is_object()) return nullptr;
    const auto type = frame.find("type");
    const auto clientId = frame.find("id");
    if (type == frame.end() || !type->is_string() || clientId == frame.end() || !clientId->is_number_integer()) {
        return nullptr;
    }
    // A larger id would turn negative in the conversion, and the answer would carry an id the
    // client never sent.
    if (clientId->is_number_unsigned() && clientId->get<std::uint64_t>() > INT64_MAX) return nullptr;
    id = clientId->get<std::int64_t>();
    return Build(type->get<std::string>(), Fields(frame), cookie);
}

std::string Utf8(const CZvStringW& text)
{
    CZvStringA utf8;
    DiskUtil::WCharToMByte(text, utf8);
    return std::string(utf8.GetString(), utf8.GetLength());
}

std::string Utf8(const WCHAR* text) { return text != nullptr ? Utf8(CZvStringW(text)) : std::string(); }

std::uint64_t Ticks(const FILETIME& time)
{
    // The halves form one 64-bit count: high 1 and low 2 give 4294967298. The cast has to come
    // before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

json Time(const FILETIME* time) { return time != nullptr ? json(Ticks(*time)) : json(nullptr); }

json Entry(const _DENTRY* entry)
{
    if (entry == nullptr) return nullptr;
    CZvStringW full;
    DEntry::GetFullName(entry, full);
    json e = {
        {"name", Utf8(DEntry::GetName(entry))},
        {"path", Utf8(full)},
        {"folder", DEntry::IsFolder(entry) != 0},
        {"flags", entry->flags},
        {"creationTime", Ticks(entry->creationTime)},
        {"modificationTime", Ticks(entry->modificationTime)},
        {"uploading", DEntry::IsState(entry, kStateUploading) != 0},
        {"downloading", DEntry::IsState(entry, kStateDownloading) != 0},
    };
    // Folders carry a child count, files carry sizes and hashes, so a client has to look at
    // "folder" before it expects either set.
    if (DEntry::IsFolder(entry)) {
        e["childCount"] = entry->counts.childCount;
    } else {
        e["size"] = entry->size;
        e["completedSize"] = entry->completedSize;
        e["md5"] = Hex(entry->md5, sizeof entry->md5);
        e["sha1"] = Hex(entry->sha, sizeof entry->sha);
    }
    return e;
}

json UserInfo(const tagDiskUserInfo* info)
{
    if (info == nullptr) return nullptr;
    return {
        {"userType", info->userType},
        {"userState", info->userState},
        {"fileCount", info->fileCount},
        {"usedBytes", info->usedBytes},
        {"totalBytes", info->totalBytes},
        {"creationTime", Ticks(info->creationTime)},
        {"modificationTime", Ticks(info->modificationTime)},
        {"maxFileSize", info->maxFileSize},
    };
}

json Task(const tagDiskTask& task)
{
    // A null text becomes an empty string, so these three fields are strings in every task.
    auto text = [](const CZvStringW* s) { return s != nullptr ? Utf8(*s) : std::string(); };
    return {
        {"path", text(task.remotePath)},
        {"localPath", text(task.localPath)},
        {"sha1", text(task.shaText)},
        {"type", task.type},
        {"state", task.state},
        {"folder", task.isFolder != 0},
        {"speed", task.speed},
        {"size", task.size},
        {"done", task.done},
    };
}

// Compact output, with non-ASCII characters left as UTF-8. Without the replace handler, dump would
// throw on an invalid byte and unwind through the answer method.
std::string Dump(const json& frame) { return frame.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace Stowa::IPC::Codec
