#include "server/http_server.h"

#include "server_base.inl"

namespace Stowa {

template class CServerBase<CHttpProxy>;

CHttpServer::CHttpServer(IFileSystem* fileSystem) : CServerBase<CHttpProxy>(fileSystem) {}

CHttpServer::~CHttpServer() { CHttpChannel::Cleanup(); }

int CHttpServer::GetUserInfo() { return Primary().GetUserInfo(); }

int CHttpServer::ApplyDisk() { return Primary().ApplyDisk(); }

int CHttpServer::DataImport(int flag) { return Primary().DataImport(flag); }

int CHttpServer::PreUploadFile(_DENTRY* folder, const IPC::tagFileInfo* info, const BYTE* digest16, const BYTE* sha1)
{
    return Primary().PreUploadFile(folder, info, digest16, sha1);
}

int CHttpServer::PreDownloadFile(_DENTRY* entry) { return Primary().PreDownloadFile(entry); }

int CHttpServer::ResumeFile(_DENTRY* entry) { return Primary().ResumeFile(entry); }

int CHttpServer::MoveFileW(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const CZvStringW& extra,
                           const FILETIME* time)
{
    return Primary().MoveFileW(entry, destination, name, extra, time);
}

int CHttpServer::ReportProgress(_DENTRY* entry, int flag)
{
    if (flag) return Primary().ReportProgress(entry);
    Slot* slot = TakeIdle();
    if (!slot) return ServiceCode::kFailed;
    const int result = slot->proxy->ReportProgress(entry);
    if (result != ServiceCode::kSent) GiveBack(slot->index);
    return result;
}

void CHttpServer::UpdateTimestamp()
{
    Slot* slot = TakeIdle();
    if (!slot) return;
    if (slot->proxy->UpdateTimestamp() != ServiceCode::kSent) GiveBack(slot->index);
}

void CHttpServer::SetSignature(const CZvStringW& signature) { CHttpChannel::SetSignature(signature); }

int CHttpServer::IsBusy() { return Primary().IsBusy(); }

void CHttpServer::OnReportProgressComplete(int index, int code)
{
    if (index < 0) {
        GetFileSystem()->OnReportProgressComplete(code);
        return;
    }
    GiveBack(index);
    Resume();
}

void CHttpServer::OnUpdateTimestampComplete(int index, const FILETIME* time, int code)
{
    if (index >= 0) GiveBack(index);
    GetFileSystem()->OnUpdateTimestampComplete(time, code);
    if (index >= 0) Resume();
}

}  // namespace Stowa
