// A user interface in a process of its own, for the end-to-end test: two clients connect to
// the IPC name given as the argument; the first sends one request of every kind (a task list
// and an unknown task action too, the delete last), and both print every frame they receive
// as "A <json>" or "B <json>" until the notification that follows the delete has come.
// Exit codes: 0 done, 2 no connection, 3 the stream ended early.
#include <cstdio>
#include <set>
#include <string>

#include "support/raw_client.h"

using nlohmann::json;
using pipewell_test::RawClient;

namespace {

bool IsLast(const json& frame) { return frame["type"] == "deleteFile" && !frame.contains("id"); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::string arg = argv[1];
    const std::u16string name(arg.begin(), arg.end());
    RawClient a, b;
    if (!a.Connect(name) || !b.Connect(name)) return 2;

    const json requests[] = {
        {{"type", "userInfo"}},
        {{"type", "applyDisk"}},
        {{"type", "dataImport"}, {"result", 1}},
        {{"type", "signature"}, {"signature", "key"}},
        {{"type", "openFolder"}, {"path", ""}, {"update", 1}, {"refresh", 1}},
        {{"type", "copyFile"}, {"src", "\\docs\\a.txt"}, {"dst", "\\b.txt"}, {"undo", 0}, {"overwrite", 0}},
        {{"type", "moveFile"}, {"src", "\\b.txt"}, {"dst", "\\docs\\b.txt"}, {"undo", 0}, {"overwrite", 0}},
        {{"type", "createFile"}, {"path", "\\docs\\new"}, {"folder", 1}},
        {{"type", "renameFile"}, {"path", "\\docs\\a.txt"}, {"newName", "c.txt"}},
        {{"type", "diskTask"}, {"action", 1}, {"path", ""}, {"localPath", ""}},
        {{"type", "diskTask"}, {"action", 3}, {"path", "\\docs\\a.txt"}, {"localPath", ""}},
        {{"type", "diskTask"}, {"action", 7}, {"path", ""}, {"localPath", ""}},
        {{"type", "deleteFile"}, {"path", "\\docs\\c.txt"}},
    };
    std::set<int> waiting;
    int id = 0;
    for (json frame : requests) {
        frame["id"] = ++id;
        waiting.insert(id);
        if (!a.Send(frame)) return 3;
    }
    bool last = false;
    while (!waiting.empty() || !last) {
        const auto frame = a.Next();
        if (!frame) return 3;
        std::printf("A %s\n", frame->dump().c_str());
        if (frame->contains("id")) waiting.erase((*frame)["id"].get<int>());
        last = last || IsLast(*frame);
    }
    while (true) {
        const auto frame = b.Next();
        if (!frame) return 3;
        std::printf("B %s\n", frame->dump().c_str());
        if (IsLast(*frame)) break;
    }
    return 0;
}
