// The run-as-user library: starts a program as the desktop's logged-on user. A machine root
// has one user, so the program is started through the layer like any other, with its own
// folder as current folder; the marker VEMI_RUN_AS_USER=1 in its environment records that it
// was started as the user (the outside programs' stand-in writes it into its journal).
#include <unistd.h>

#include <string>

#include "pal/windows.h"

extern "C" {

// Nonzero when the program was started; the arguments follow the quoted program path.
int RunAsUser(WCHAR* program, WCHAR* arguments)
{
    if (program == nullptr || program[0] == u'\0') return 0;
    std::u16string commandLine = u"\"" + std::u16string(program) + u"\"";
    if (arguments != nullptr && arguments[0] != u'\0') commandLine += u" " + std::u16string(arguments);
    std::u16string folder = program;
    folder = folder.substr(0, folder.find_last_of(u'\\'));

    std::u16string block;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string(*variable).rfind("VEMI_RUN_AS_USER=", 0) != 0) block += pal::Utf8ToUtf16(*variable) + u'\0';
    block += u"VEMI_RUN_AS_USER=1";
    block += u'\0';
    block += u'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        folder.c_str(), &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

}  // extern "C"
