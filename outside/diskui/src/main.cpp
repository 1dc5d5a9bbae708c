// vemidisk-ui: drives a running network-disk core from the command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diskui/client.h"
#include "pal/path.h"
#include "pal/windows.h"
#include "strata/disk_util.h"

namespace {

using nlohmann::json;

// How an argument of a command becomes a field of its request.
enum class Arg { DiskPath, LocalPath, Text, Int };

// One row drives everything for a command: the help text, the check of its arguments and the
// request that is sent. A new command that fits this scheme needs a new row only.
struct Command {
    const char* name;
    // Shown in the help and also read by main: the text [LOCAL] in it makes the last argument
    // optional.
    const char* usage;
    const char* help;
    const char* type;  // the request's type; null for "follow"
    // Request field and kind of each argument, in command-line order. That order can differ
    // between commands: upload takes the local path first, download the disk path.
    std::vector<std::pair<const char*, Arg>> args;
    json fixed;                      // fields the command always sets
    // Written without the dashes, since the same word is the field's name: "undo" is typed as
    // --undo.
    std::vector<const char*> flags;  // "--x" options, sent as field "x" = 1 (else 0)
};

const std::vector<Command>& Commands()
{
    // Built on the first call and kept until the program ends, so main can hold a pointer to a
    // row.
    static const std::vector<Command> commands = {
        {"user-info",
         "",
         "the user's information (answered 1, then the information)",
         "userInfo",
         {},
         json::object(),
         {}},
        {"apply-disk", "", "apply for a disk", "applyDisk", {}, json::object(), {}},
        {"data-import",
         "FLAG",
         "import the user's data (FLAG is passed on)",
         "dataImport",
         {{"result", Arg::Int}},
         json::object(),
         {}},
        {"signature",
         "TEXT",
         "set the signature of the service requests",
         "signature",
         {{"signature", Arg::Text}},
         json::object(),
         {}},
        {"open",
         "PATH [--update] [--refresh]",
         "open a disk folder (\"\" for the top) and list it; --update asks the service, --refresh always",
         "openFolder",
         {{"path", Arg::DiskPath}},
         json::object(),
         {"update", "refresh"}},
        {"copy",
         "SRC DST [--overwrite] [--undo]",
         "copy on the disk; --undo cancels the running copy",
         "copyFile",
         {{"src", Arg::DiskPath}, {"dst", Arg::DiskPath}},
         json::object(),
         {"overwrite", "undo"}},
        {"move",
         "SRC DST [--overwrite] [--undo]",
         "move on the disk; --undo cancels the running move",
         "moveFile",
         {{"src", Arg::DiskPath}, {"dst", Arg::DiskPath}},
         json::object(),
         {"overwrite", "undo"}},
        {"delete",
         "PATH",
         "delete a file or folder on the disk",
         "deleteFile",
         {{"path", Arg::DiskPath}},
         json::object(),
         {}},
        {"mkdir", "PATH", "create a folder on the disk", "createFile", {{"path", Arg::DiskPath}}, {{"folder", 1}}, {}},
        {"create",
         "PATH",
         "create an empty file on the disk (the service refuses it: 27, not supported)",
         "createFile",
         {{"path", Arg::DiskPath}},
         {{"folder", 0}},
         {}},
        {"rename",
         "PATH NEWNAME",
         "rename a file or folder on the disk",
         "renameFile",
         {{"path", Arg::DiskPath}, {"newName", Arg::Text}},
         json::object(),
         {}},
        {"tasks", "", "list the transfer tasks", "diskTask", {}, {{"action", 1}, {"path", ""}, {"localPath", ""}}, {}},
        {"remove-task",
         "PATH",
         "remove the task of a disk path",
         "diskTask",
         {{"path", Arg::DiskPath}},
         {{"action", 2}, {"localPath", ""}},
         {}},
        {"pause",
         "PATH",
         "pause the task of a disk path",
         "diskTask",
         {{"path", Arg::DiskPath}},
         {{"action", 3}, {"localPath", ""}},
         {}},
        {"resume",
         "PATH",
         "resume the task of a disk path",
         "diskTask",
         {{"path", Arg::DiskPath}},
         {{"action", 4}, {"localPath", ""}},
         {}},
        {"download",
         "PATH LOCAL",
         "download a disk file or folder to the local path LOCAL",
         "diskTask",
         {{"path", Arg::DiskPath}, {"localPath", Arg::LocalPath}},
         {{"action", 5}},
         {}},
        {"upload",
         "LOCAL PATH",
         "upload the local file or folder LOCAL to the disk path",
         "diskTask",
         {{"localPath", Arg::LocalPath}, {"path", Arg::DiskPath}},
         {{"action", 6}},
         {}},
        {"task",
         "ACTION PATH [LOCAL]",
         "send any task action number as it is",
         "diskTask",
         {{"action", Arg::Int}, {"path", Arg::DiskPath}, {"localPath", Arg::LocalPath}},
         json::object(),
         {}},
        {"follow", "", "print the core's notifications until it goes away", nullptr, {}, json::object(), {}},
    };
    return commands;
}

void Usage(FILE* to)
{
    // The stream is the caller's choice: stdout when help was asked for, stderr after a bad
    // command line.
    std::fprintf(to,
                 "usage: vemidisk-ui --name IPCNAME [--json] [--follow] [--timeout SECONDS] COMMAND [ARGS]\n"
                 "\n"
                 "Sends one request to the network-disk core that listens under IPCNAME (or $VEMIDISK_IPC)\n"
                 "and prints its answer. When the answer is code 1 (sent to the service), waits for the\n"
                 "final result, which comes as a notification. Disk paths look like \\folder\\file; LOCAL\n"
                 "paths are paths of this machine and must lie on a drive of the machine root.\n"
                 "\n"
                 "options:\n"
                 "  --name IPCNAME     the core's IPC name\n"
                 "  --json             print every frame as a JSON line\n"
                 "  --follow           after the answer, keep printing notifications\n"
                 "  --timeout SECONDS  how long to wait for an answer (default 30)\n"
                 "  --help             this text\n"
                 "\n"
                 "commands:\n");
    for (const Command& c : Commands()) {
        // The space is added only when there are arguments, so "tasks" gets no trailing one. A
        // head longer than the 34 columns is not cut but pushes its help to the right: "copy SRC
        // DST [--overwrite] [--undo]" has 35 characters and shifts it by one.
        const std::string head = std::string(c.name) + (c.usage[0] != 0 ? " " : "") + c.usage;
        std::fprintf(to, "  %-34s %s\n", head.c_str(), c.help);
    }
    std::fprintf(to,
                 "\nexit codes: 0 answered, 1 bad command line, 2 no connection, 3 no answer in time or the\n"
                 "connection ended\n");
}

std::u16string Utf16(const std::string& utf8)
{
    CZvStringW wide;
    Stowa::DiskUtil::MByteToWChar(CZvStringA(utf8.c_str()), wide);
    return std::u16string(wide.GetString(), wide.GetLength());
}

std::string Utf8(const std::u16string& wide)
{
    CZvStringA utf8;
    Stowa::DiskUtil::WCharToMByte(CZvStringW(wide.c_str()), utf8);
    return std::string(utf8.GetString(), utf8.GetLength());
}

// A native path as the core's machine names it.
bool LocalPath(const std::string& native, std::string& windows, std::string& error)
{
    std::error_code ec;
    // A relative path is taken from the current directory. Normalising works on the text alone, so
    // /a/b/../c becomes /a/c and the file need not exist yet, as with the target of a download.
    const std::filesystem::path absolute = std::filesystem::absolute(native, ec);
    const std::u16string path = ec ? std::u16string() : pal::WindowsPathOf(absolute.lexically_normal().string());
    // An empty path stands for both failures, no absolute path and no matching drive, and both
    // give the same message.
    if (path.empty()) {
        error = native + " lies on no drive of the machine root";
        return false;
    }
    windows = Utf8(path);
    return true;
}

void Print(const json& frame, bool asJson)
{
    std::printf("%s\n", asJson ? frame.dump().c_str() : diskui::Describe(frame).c_str());
    // Output to a pipe or file is buffered in blocks; without the flush a reader following the
    // notifications would see them late and in bursts.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // The environment gives only the default; a --name option replaces it. The null test is needed
    // because a std::string must not be built from a null pointer.
    std::string name = std::getenv("VEMIDISK_IPC") != nullptr ? std::getenv("VEMIDISK_IPC") : "";
    bool asJson = false, follow = false;
    int timeoutMs = 30000;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        // These options may stand before or after the command. One that comes last, with no value
        // behind it, fails this test and ends up among the words.
        if ((a == "--name" || a == "--timeout") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--name") name = value;
            if (a == "--timeout") timeoutMs = std::atoi(value.c_str()) * 1000;
        } else if (a == "--json") {
            asJson = true;
        } else if (a == "--follow") {
            follow = true;
        } else {
            // Unknown options land here too, because which flags are valid depends on the command,
            // which is looked up only after this loop.
            words.push_back(a);
        }
    }
    const Command* command = nullptr;
    for (const Command& c : Commands()) {
        if (!words.empty() && words[0] == c.name) command = &c;
    }
    if (command == nullptr || name.empty()) {
        std::fprintf(stderr, "vemidisk-ui: %s\n",
                     words.empty()  ? "no command"
                     : name.empty() ? "no IPC name"
                                    : ("unknown command " + words[0]).c_str());
        Usage(stderr);
        return 1;
    }

    // Fields from the arguments; a flag is an option of this command.
    json fields = command->fixed;
    std::vector<std::string> args;
    // Each flag starts at 0, so the request carries the field whether or not the option was given.
    for (const char* flag : command->flags)
        fields[flag] = 0;
    // Word 0 is the command itself. Flags may stand between the arguments; a word that matches
    // none of this command's flags counts as an argument, even with leading dashes, and is then
    // subject to the count check below.
    for (std::size_t i = 1; i < words.size(); ++i) {
        bool isFlag = false;
        for (const char* flag : command->flags) {
            if (words[i] == std::string("--") + flag) fields[flag] = 1, isFlag = true;
        }
        if (!isFlag) args.push_back(words[i]);
    }
    const auto& wanted = command->args;
    const bool lastOptional = std::string(command->usage).find("[LOCAL]") != std::string::npos;
    // The count must match exactly, or be one short when the last argument is optional: copy needs
    // 2, while task has 3 wanted and accepts 2 or 3.
    if (args.size() > wanted.size() || args.size() + (lastOptional ? 1 : 0) < wanted.size()) {
        std::fprintf(stderr, "vemidisk-ui: usage: %s %s\n", command->name, command->usage);
        return 1;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& [field, kind] = wanted[i];
        // After the count check this can only be the omitted optional argument. It is sent as an
        // empty string, so the field is still present in the request.
        if (i >= args.size()) {
            fields[field] = "";
            continue;
        }
        std::string value = args[i], error;
        if (kind == Arg::Int) {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // The whole word must be a number that fits 32 bits: "12" passes, "5x" stops at the x
            // and is refused, and so is an empty word. The range test is needed where long has 64
            // bits.
            if (value.empty() || *end != 0 || n < INT32_MIN || n > INT32_MAX) {
                std::fprintf(stderr, "vemidisk-ui: %s is not a number\n", value.c_str());
                return 1;
            }
            fields[field] = n;
        } else if (kind == Arg::LocalPath) {
            // The same string is input and output. That works because LocalPath assigns the result
            // as its last step, after the final use of the input, and leaves it alone on failure.
            if (!LocalPath(value, value, error)) {
                std::fprintf(stderr, "vemidisk-ui: %s\n", error.c_str());
                return 1;
            }
            fields[field] = value;
        } else {
            // Disk paths and plain text go into the request exactly as typed.
            fields[field] = value;
        }
    }

    diskui::Client client;
    std::string error;
    // Connecting comes after all checks of the command line, so exit code 1 means that the core
    // was not contacted.
    if (!client.Connect(Utf16(name), error)) {
        std::fprintf(stderr, "vemidisk-ui: cannot reach the core %s: %s\n", name.c_str(), error.c_str());
        return 2;
    }
    if (command->type == nullptr) {
        // With --json this line is left out, so that stdout carries nothing but the core's own
        // frames.
        if (!asJson) Print({{"type", "connected"}, {"name", name}}, false);
        // No time limit: the loop runs until the connection ends, which counts as success here.
        while (const auto frame = client.Next(-1))
            Print(*frame, asJson);
        return 0;
    }
    const std::int64_t id = client.Send(command->type, fields);
    json answer;
    // A failed send gives -1 and skips the wait. Await passes on each frame it reads, so
    // notifications that arrive earlier are printed too and overwrite answer in turn; when it
    // returns true, the last one stored is the real answer.
    const bool answered = id > 0 && client.Await(id, timeoutMs, [&](const json& frame) {
        Print(frame, asJson);
        answer = frame;
    });
    if (!answered) {
        std::fprintf(stderr, "vemidisk-ui: %s\n",
                     client.Ended() ? "the core closed the connection" : "no answer in time");
        return 3;
    }
    // Tested before the answer's code: with --follow a final result simply appears among the
    // printed notifications, and the program goes on until the connection ends.
    if (follow) {
        while (const auto frame = client.Next(-1))
            Print(*frame, asJson);
        return 0;
    }
    // Sent to the service: the final result follows as a notification of the same type.
    if (answer.value("code", 0) == 1) {
        // The result is recognised by its type, not by the id: after mkdir, the loop prints frames
        // until one of type createFile arrives. The timeout applies to each wait for a frame, so
        // other notifications in between start it again.
        while (const auto frame = client.Next(timeoutMs)) {
            Print(*frame, asJson);
            if ((*frame)["type"] == command->type) return 0;
        }
        // Reached on a timeout and also when the connection ends before the result; the answer
        // itself has already been printed.
        std::fprintf(stderr, "vemidisk-ui: no final result in time\n");
        return 3;
    }
    return 0;
}
