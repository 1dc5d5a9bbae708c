#include "vemidisk/downloader.h"

#include <algorithm>

#include "pipewell/disk_path.h"
#include "server/service_protocol.h"
#include "strata/lock.h"
#include "strata/disk_util.h"
#include "tessel/zvstringbundle.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {
namespace {

// The UTF-8 bytes of text, every byte but the unreserved ones as %XX, so that a name with
// "/", "?", "#" or "%" stays one path segment of the address.
CZvStringW PercentEncoded(const CZvStringW& text)
{
    CZvStringA utf8;
    DiskUtil::WCharToMByte(text, utf8);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::u16string out;
    for (int i = 0; i < utf8.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(utf8.GetString()[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char16_t>(c);
        } else {
            out += u'%';
            out += static_cast<char16_t>(digits[c >> 4]);
            out += static_cast<char16_t>(digits[c & 15]);
        }
    }
    return CZvStringW(out.c_str(), static_cast<int>(out.size()));
}

// A host name or address as the service names its servers: letters, digits, '.', '-' and ':'.
bool IsHostName(const CZvStringW& host)
{
    if (host.IsEmpty()) return false;
    for (int i = 0; i < host.GetLength(); ++i) {
        const WCHAR c = host.GetAt(i);
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'-' || c == u':';
        if (!ok) return false;
    }
    return true;
}

int HexValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The 20 SHA-1 bytes of its hex text: more than 40 characters or a character that is not hex
// leave them zero; fewer leave the rest zero.
void Sha1Bytes(const CZvStringW& text, BYTE (&out)[20])
{
    std::fill(std::begin(out), std::end(out), 0);
    if (text.GetLength() > 40) return;
    BYTE bytes[20] = {};
    for (int i = 0; i < text.GetLength(); ++i) {
        const int v = HexValue(text.GetAt(i));
        if (v < 0) return;
        bytes[i / 2] = static_cast<BYTE>(bytes[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    std::copy(std::begin(bytes), std::end(bytes), out);
}

CZvStringW Utf8Text(const BYTE* bytes, int length)
{
    CZvStringA utf8;
    utf8.SetString(reinterpret_cast<const char*>(bytes), std::clamp(length, 0, 16));
    CZvStringW out;
    DiskUtil::MByteToWChar(utf8, out);
    return out;
}

}  // namespace

CVemiDownloader::CVemiDownloader(IDownloadCallBack& tasks, const CZvStringW& engineFolder)
    : tasks_(tasks), engineFolder_(engineFolder)
{
}

CVemiDownloader::~CVemiDownloader()
{
    // Not under the lock: the client's worker may be waiting for it in a notification.
    if (client_ != nullptr) DestroyDownloadInstance(client_);
}

int CVemiDownloader::Init()
{
    if (client_ != nullptr) return 1;
    client_ = CreateDownloadInstance(this, kClientId, engineFolder_.GetString());
    if (client_ == nullptr) {
        VdLog(u"VemiDisk", u"Create vemi downloader failed");
        return 0;
    }
    client_->SetOption2(32);
    return 1;
}

int CVemiDownloader::CodeOf(int clientResult)
{
    switch (clientResult) {
    case 0: return 200;
    case 1:
    case 2: return 23;
    case 3: return 24;
    case 4: return 25;
    default: return 3;
    }
}

int CVemiDownloader::Transfer(const TransferTask& task, ULONG& id)
{
    const tagPreDownloadData* ticket = task.download;
    if (task.type != 5 || ticket == nullptr || (client_ == nullptr && Init() == 0)) return 3;
    // The target comes from names the service gave: it must stay a path of valid names.
    if (!DiskUtil::IsPathValid(task.localPath) || !IsHostName(ticket->host)) {
        VdLog(u"VemiDisk", u"Create download task failed %s", task.remotePath);
        return 3;
    }
    CZvStringW fileName, keyText;
    DiskUtil::GetFileName(task.fileRemotePath, fileName);
    DiskUtil::ByteToString(ticket->downloadKey, sizeof ticket->downloadKey, keyText);
    const CZvStringW cookieName = Utf8Text(ticket->cookieName, ticket->cookieNameLength);
    const CZvStringW cookieValue = Utf8Text(ticket->cookieValue, ticket->cookieValueLength);

    Download::DownloadTaskInfo info;
    info.cookie.Format(u"%s=%s", cookieName, cookieValue);
    const CZvStringW format = ZvStringBundle::LoadStringW(u"platform:DOWNLOAD_URL");
    const CZvStringW name = PercentEncoded(fileName), sha = PercentEncoded(task.shaText);
    info.url.Format(format, ticket->host, static_cast<int>(ticket->port), keyText, name, sha);
    info.referer = ZvStringBundle::LoadStringW(u"platform:DOWNLOAD_REFERER");
    info.localPath = task.localPath;
    info.fileSize = task.size;
    Sha1Bytes(task.shaText, info.sha1);
    if (info.url.IsEmpty()) {
        VdLog(u"VemiDisk", u"Create download task failed %s", task.remotePath);
        return 3;
    }
    // The ticket's key and cookie are secrets: the line shows the address without the key and
    // the cookie's name only.
    CZvStringW shown;
    shown.Format(format, ticket->host, static_cast<int>(ticket->port), u"<key>", name, sha);
    VdLog(u"VemiDisk", u"Start download url=%s cookie=%s=<hidden> refer=%s %s", shown, cookieName, info.referer,
          task.localPath);

    CScopedLock lock(lock_);
    ULONG clientTask = 0;
    if (client_->AddTask(info, clientTask) != 1) {
        VdLog(u"VemiDisk", u"Create download task failed %s", task.remotePath);
        return 3;
    }
    transfers_[clientTask] = task.remotePath;
    id = clientTask;
    return 1;
}

int CVemiDownloader::Stop(const TransferTask& task)
{
    if (task.type != 5 || task.download == nullptr || client_ == nullptr) {
        VdLog(u"VemiDisk", u"Cancle download task failed %s", task.remotePath);
        return 3;
    }
    CScopedLock lock(lock_);
    client_->RemoveTask(task.transferId);
    transfers_.erase(task.transferId);
    return 0;
}

void CVemiDownloader::OnSize(ULONG id, ULONGLONG size)
{
    CScopedLock lock(lock_);
    auto it = transfers_.find(id);
    if (it != transfers_.end()) tasks_.OnDownloadSize(it->second, size);
}

void CVemiDownloader::OnFileName(ULONG id, const CZvStringW& name)
{
    CScopedLock lock(lock_);
    auto it = transfers_.find(id);
    if (it != transfers_.end()) tasks_.OnDownloadFileName(it->second, name);
}

void CVemiDownloader::OnProgress(ULONG id, ULONG perMille, ULONG speed)
{
    CScopedLock lock(lock_);
    auto it = transfers_.find(id);
    if (it != transfers_.end()) tasks_.OnDownloadProgress(it->second, perMille, speed);
}

void CVemiDownloader::OnComplete(ULONG id, int result)
{
    VdLog(u"VemiDisk", u"OnDownloadComplete %d %d", static_cast<int>(id), result);
    CScopedLock lock(lock_);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    tasks_.OnDownloadComplete(it->second, CodeOf(result));
    transfers_.erase(it);
}

}  // namespace Stowa
