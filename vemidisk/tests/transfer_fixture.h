// What the transfer tests share: the outside components installed in a machine root, the string
// bundle's download texts, and the service's slots and tickets as the service protocol's
// answers carry them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "server/service_protocol.h"
#include "tessel/zvstringbundle.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"

namespace vemidisk_transfer {

inline constexpr char16_t kComponentFolder[] = u"C:\\Program Files\\Morvale\\Bin";
// The bundle's lines of the platform section that the downloads read.
inline constexpr char kDownloadBundleLines[] =
    "DOWNLOAD_URL=http://%s:%d/download/%s/%s?sha=%s\r\nDOWNLOAD_REFERER=http://vemi.example/disk\r\n";

inline void HexBytes(const std::string& hex, BYTE* out, size_t size)
{
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < size; i += 2)
        out[i / 2] = static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16));
}

// The upload component and the in-process engine (not the engine server) in folder, and the
// bundle.
inline void InstallComponents(const vemi::testing::TempRoot& root, const std::u16string& folder = kComponentFolder)
{
    root.InstallProgram(vemi::testing::BuiltProgram("Pellway.dll"), folder + u"\\Pellway.dll");
    root.InstallProgram(vemi::testing::BuiltProgram("Brantoc.dll"), folder + u"\\Brantoc.dll");
    root.WriteFile(ZvStringBundle::kDefaultFile, std::string("[platform]\r\n") + kDownloadBundleLines);
}

inline Stowa::tagPreUploadData SlotData(const vemi::testing::UploadSlot& slot, int port)
{
    Stowa::tagPreUploadData data;
    std::memcpy(data.fileKey, slot.fileKey.data(), std::min(slot.fileKey.size(), sizeof data.fileKey));
    data.serverKeyLength = static_cast<WORD>(slot.serverKey.size() / 2);
    HexBytes(slot.serverKey, data.serverKey, sizeof data.serverKey);
    data.port = static_cast<WORD>(port);
    data.host = u"127.0.0.1";
    return data;
}

inline Stowa::tagPreDownloadData TicketData(const vemi::testing::DownloadTicket& ticket, int port)
{
    Stowa::tagPreDownloadData data;
    HexBytes(ticket.downloadKey, data.downloadKey, sizeof data.downloadKey);
    data.cookieNameLength = static_cast<BYTE>(ticket.cookieName.size());
    std::memcpy(data.cookieName, ticket.cookieName.data(), std::min<size_t>(ticket.cookieName.size(), 16));
    data.cookieValueLength = static_cast<BYTE>(ticket.cookieValue.size());
    std::memcpy(data.cookieValue, ticket.cookieValue.data(), std::min<size_t>(ticket.cookieValue.size(), 16));
    data.port = static_cast<WORD>(port);
    data.host = u"127.0.0.1";
    return data;
}

// A file that the service holds complete, from a local copy at source; its ticket.
inline vemi::testing::DownloadTicket PutOnService(const vemi::testing::DiskService& service,
                                                  const vemi::testing::TempRoot& root, const std::u16string& source,
                                                  const std::string& bytes, const std::string& name)
{
    root.WriteFile(source, bytes);
    const auto slot = service.Slot(root.Host(source), name);
    service.Put(slot.serverKey, 0, bytes);
    return service.Ticket(slot.fileKey);
}

}  // namespace vemidisk_transfer
