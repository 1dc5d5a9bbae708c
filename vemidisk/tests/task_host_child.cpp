// A host that adds tasks, carries them into different states and is killed before its task
// manager is destroyed, as by `kill -9`:
//   vemidisk_task_host_child <uin>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "pal/memory.h"
#include "pal/message.h"
#include "task_scripted.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/task_requests.h"

using namespace vemidisk_test;

// Return values from 100 up name the step that failed, such as 103 for the first task or 107 for a
// pause. The kill test takes any exit code below 100 as a host that was really killed.
int main()
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // With a null argv the range is empty, so the size check below returns 100 and nothing is
    // dereferenced. The strings are copied because the next line frees the block they lie in.
    const std::vector<std::u16string> args(argv, argv + (argv != nullptr ? count : 0));
    LocalFree(argv);
    if (args.size() < 2) return 100;
    const ULONG uin = static_cast<ULONG>(std::atoi(Narrow(CZvStringW(args[1].c_str())).c_str()));
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // These objects are held by raw pointers and not deleted, so their destructors do not run on
    // an early return either.
    auto* db = new CStowaDb;
    if (!db->Open(uin)) return 101;
    auto* config = new CConfigCenter;
    config->Initialize(uin);
    auto* core = new ScriptedCore;
    auto* mgr = new CDiskTaskMgr(*core, [core](CDiskTaskMgr&) { return std::make_unique<ScriptedTransfers>(core->calls); });
    if (!mgr->Load()) return 102;
    IPC::tagFileInfo file{};
    file.size = 10;
    IPC::tagFileInfo folder{};
    folder.attributes = 1;
    core->local["C:\\up.bin"] = 10;
    if (mgr->AddTask(kTaskDownload, u"\\down.bin", u"C:\\down.bin", file, nullptr) != 0) return 103;
    if (mgr->AddTask(kTaskUpload, u"\\up.bin", u"C:\\up.bin", file, nullptr) != 0) return 104;
    if (mgr->AddTask(kTaskUpload, u"\\Folder", u"C:\\Folder", folder, nullptr) != 0) return 105;
    if (mgr->AddTask(kTaskDownload, u"\\Remote", u"C:\\Remote", folder, nullptr) != 0) return 106;
    // The upload is uploading, then paused; the download is pausing (its ticket outstanding).
    mgr->SendMsg(mgr, new CTaskScanCompleteMsg(u"\\up.bin", u"C:\\up.bin", u"00112233445566778899aabbccddeeff",
                                               u"00112233445566778899aabbccddeeff00112233", 1));
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) mgr->DispatchMessageW(msg.wParam, msg.lParam);
    if (mgr->Pause(u"\\up.bin", nullptr) != 0 || mgr->Pause(u"\\down.bin", nullptr) != 0) return 107;
    // Pause returned 0 for both tasks, but the download must still be on its way to paused, so
    // that the kill meets a task in between states.
    if (mgr->GetTask(u"\\down.bin")->state != kTaskPausing) return 108;
    // SIGKILL cannot be caught, so no destructor or exit handler runs. The return below is reached
    // only if raising it fails.
    std::raise(SIGKILL);
    return 109;
}
