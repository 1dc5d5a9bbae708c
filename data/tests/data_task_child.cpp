// Writes tasks into a user's database and dies without closing it: the first count tasks are
// flushed, the next ones are not, then the process kills itself.
//   data_task_child <uin> <flushed> <unflushed>
#include <csignal>
#include <cstdlib>
#include <string>

#include "data/stowa_db.h"
#include "data/task_data_mgr.h"
#include "pal/windows.h"
#include "task_samples.h"

namespace {

int Number(const WCHAR* text)
{
    return std::atoi(std::string(text, text + std::char_traits<WCHAR>::length(text)).c_str());
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count < 4) return 100;
    auto* db = new Stowa::CStowaDb;
    if (!db->Open(static_cast<ULONG>(Number(args[1])))) return 101;
    auto* tasks = new Stowa::CTaskDataMgr;
    if (!tasks->Initialize()) return 102;
    const int flushed = Number(args[2]);
    const int unflushed = Number(args[3]);
    for (int i = 0; i < flushed + unflushed; ++i) {
        Stowa::tagTaskRecord task = data_test::SampleTask(i);
        if (!tasks->Add(&task)) return 103;
        if (i + 1 == flushed && !tasks->Flush()) return 104;
    }
    std::raise(SIGKILL);
    return 105;
}
