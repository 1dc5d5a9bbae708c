#include "tessel/zvthread.h"

#include "pal/error.h"

CZvThreadModel::CZvThreadModel() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CZvThreadModel::~CZvThreadModel()
{
    Stop(INFINITE);
    CloseHandle(stop_);
}

bool CZvThreadModel::Start()
{
    if (thread_ != nullptr) {
        if (IsRunning()) return false;
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    ResetEvent(stop_);
    thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    return thread_ != nullptr;
}

bool CZvThreadModel::Stop(DWORD ms)
{
    SetEvent(stop_);
    if (thread_ == nullptr) return true;
    if (WaitForSingleObject(thread_, ms) != WAIT_OBJECT_0) return false;
    CloseHandle(thread_);
    thread_ = nullptr;
    return true;
}

bool CZvThreadModel::IsRunning() const { return thread_ != nullptr && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT; }

bool CZvThreadModel::IsStopping() const { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

DWORD CZvThreadModel::ThreadMain(LPVOID self)
{
    static_cast<CZvThreadModel*>(self)->Run();
    return 0;
}
