// The IPC transport between the network-disk core and its user interface, shared by the
// server (CIPCServer) and every client: where the socket lives, how frames are cut, and the
// names of the frames and their fields. The format is described in prose in
// outside/pipewell/FRAMES.md; this header is its one set of constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Stowa::IPC::Wire {

inline constexpr int kVersion = 1;
// A frame is a 4-byte little-endian body length, then the body: one JSON object in UTF-8.
inline constexpr std::size_t kHeaderBytes = 4;
// Bodies above these are refused before anything is allocated for them: the server closes a
// client that announces a larger request, a client closes on a larger answer.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::size_t kMaxAnswerBody = 64 * 1024 * 1024;

// Frame types ("type"): requests and the answers to them share a name.
inline constexpr char kHello[] = "hello";
inline constexpr char kUserInfo[] = "userInfo";
inline constexpr char kApplyDisk[] = "applyDisk";
inline constexpr char kDataImport[] = "dataImport";
inline constexpr char kSignature[] = "signature";
inline constexpr char kOpenFolder[] = "openFolder";
inline constexpr char kCopyFile[] = "copyFile";
inline constexpr char kMoveFile[] = "moveFile";
inline constexpr char kDeleteFile[] = "deleteFile";
inline constexpr char kCreateFile[] = "createFile";
inline constexpr char kRenameFile[] = "renameFile";
inline constexpr char kDiskTask[] = "diskTask";
// Only ever sent by the server.
inline constexpr char kCommentFile[] = "commentFile";
inline constexpr char kFileNotifyBegin[] = "fileNotifyBegin";
inline constexpr char kFileNotify[] = "fileNotify";
inline constexpr char kFileNotifyEnd[] = "fileNotifyEnd";

// The header of a frame with a body of that many bytes.
std::string EncodeFrame(std::string_view body);

// Cuts a byte stream into frame bodies, refusing a body above the limit as soon as its
// header arrives.
class FrameReader {
public:
    explicit FrameReader(std::size_t maxBody) : maxBody_(maxBody) {}
    void Append(const char* bytes, std::size_t count) { buffer_.append(bytes, count); }
    // 1 with the next whole body, 0 when more bytes are needed, -1 when the stream is
    // broken (a body longer than the limit); after -1 the reader stays broken.
    int Next(std::string& body);
    std::size_t Pending() const { return buffer_.size(); }

private:
    std::size_t maxBody_;
    std::string buffer_;
    bool broken_ = false;
};

// The machine root's private folder for the sockets, <root>/run/ipc, created with mode 0700
// when missing. False (with a reason) when it is not a folder of this user that only this
// user can enter, or cannot be made.
bool SocketFolder(std::string& folder, std::string& error);
// The socket of an IPC name in the root's socket folder: the name's UTF-16 units, letters, digits,
// "-" and "." (not leading) as they are, every other unit as "_" and four hex digits, then
// ".sock". False for an empty name or a path too long for a socket address.
bool SocketPath(std::u16string_view name, std::string& path, std::string& error);

}  // namespace Stowa::IPC::Wire
