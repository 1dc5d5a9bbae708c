// Writes tasks into a user's database and dies without closing it: the first count tasks are
// flushed, the next ones are not, then the process kills itself.
//   data_task_child <uin> <flushed> <unflushed>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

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
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::vector<std::u16string> args(argv, argv + (argv != nullptr ? count : 0));
    LocalFree(argv);
    if (args.size() < 4) return 100;
    auto* db = new Stowa::CStowaDb;
    if (!db->Open(static_cast<ULONG>(Number(args[1].c_str())))) return 101;
    auto* tasks = new Stowa::CTaskDataMgr;
    if (!tasks->Initialize()) return 102;
    const int flushed = Number(args[2].c_str());
    const int unflushed = Number(args[3].c_str());
    for (int i = 0; i < flushed + unflushed; ++i) {
        Stowa::tagTaskRecord task = data_test::SampleTask(i);
        if (!tasks->Add(&task)) return 103;
        if (i + 1 == flushed && !tasks->Flush()) return 104;
    }
    std::raise(SIGKILL);
    return 105;
}
