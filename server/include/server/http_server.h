// The server object of the remote file system: the front end over proxies to the service.
// Its operations run on the primary proxy unless said otherwise, and return as CServerBase's.
#pragma once

#include "server/http_proxy.h"
#include "server/server_base.h"

namespace Stowa {

extern template class CServerBase<CHttpProxy>;

class CHttpServer : public CServerBase<CHttpProxy> {
public:
    explicit CHttpServer(IFileSystem* fileSystem);
    // Stops and deletes the HTTP client first, so that no answer reaches a proxy being deleted.
    ~CHttpServer() override;

    int GetUserInfo();
    int ApplyDisk();
    int DataImport(int flag);
    int PreUploadFile(_DENTRY* folder, const IPC::tagFileInfo* info, const BYTE* digest16, const BYTE* sha1);
    int PreDownloadFile(_DENTRY* entry);
    int ResumeFile(_DENTRY* entry);
    int MoveFileW(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const CZvStringW& extra,
                  const FILETIME* time);
    // flag nonzero: on the primary proxy, answered through IFileSystem::OnReportProgressComplete.
    // flag 0: on an idle pool proxy (none idle: 3), with no callback.
    int ReportProgress(_DENTRY* entry, int flag);
    // On an idle pool proxy; nothing when none is idle. Its answer reaches
    // IFileSystem::OnUpdateTimestampComplete.
    void UpdateTimestamp();
    void SetSignature(const CZvStringW& signature);

    // The primary proxy has a command pending.
    int IsBusy() override;
    // During the callback of the primary proxy's answer: it came to a resent request, so the
    // service may have carried the command out already.
    bool IsAnswerResent() { return Primary().IsAnswerResent(); }
    void OnReportProgressComplete(int index, int code) override;
    void OnUpdateTimestampComplete(int index, const FILETIME* time, int code) override;
};

}  // namespace Stowa
