// The system's texts of the error codes the components meet, in the machine's language (2052).
#include <algorithm>
#include <string>

#include "pal/error.h"

namespace {

// The text holds no line end; FormatMessageW adds it.
struct SystemMessage {
    DWORD code;
    const char16_t* text;
};

// The search is linear and takes the first match, so the order is free but a code should appear
// once.
constexpr SystemMessage kMessages[] = {
    {0, u"操作成功完成。"},
    {1, u"函数不正确。"},
    {2, u"系统找不到指定的文件。"},
    {3, u"系统找不到指定的路径。"},
    {4, u"系统无法打开文件。"},
    {5, u"拒绝访问。"},
    {6, u"句柄无效。"},
    {8, u"存储空间不足，无法处理此命令。"},
    {13, u"数据无效。"},
    {14, u"存储空间不足，无法完成此操作。"},
    {19, u"介质受写入保护。"},
    {32, u"另一个程序正在使用此文件，进程无法访问。"},
    {33, u"另一个程序已锁定文件的一部分，进程无法访问。"},
    {50, u"不支持该请求。"},
    {80, u"文件存在。"},
    {87, u"参数错误。"},
    {112, u"磁盘空间不足。"},
    {122, u"传递给系统调用的数据区域太小。"},
    {123, u"文件名、目录名或卷标语法不正确。"},
    {126, u"找不到指定的模块。"},
    {127, u"找不到指定的程序。"},
    {145, u"目录不是空的。"},
    {183, u"当文件已存在时，无法创建该文件。"},
    {193, u"%1 不是有效的 Win32 应用程序。"},
    {216, u"该版本的 %1 与您运行的 Windows 版本不兼容。请查看计算机的系统信息，然后联系软件发布者。"},
    {234, u"更多数据可用。"},
    {740, u"请求的操作需要提升。"},
    {1223, u"操作已被用户取消。"},
    {1601, u"无法访问 Windows Installer 服务。"},
    {1602, u"用户取消了安装。"},
    {1603, u"安装时发生严重错误。"},
    {1604, u"安装已挂起，未完成。"},
    {1605, u"这个操作只对当前安装的产品有效。"},
    {1610, u"此产品的配置数据已损坏。请与技术支持人员联系。"},
    {1612, u"这个产品的安装源无法使用。请确认安装源存在并且可以访问。"},
    {1618, u"另一个程序正在安装。请先完成那项安装，然后再试一次。"},
    {1619, u"无法打开此安装程序包。请确认该程序包存在并且可以访问。"},
    {1620, u"无法打开此安装程序包。请确认它是有效的 Windows Installer 程序包。"},
    {1625, u"系统策略禁止这个安装。请与系统管理员联系。"},
    {1632, u"临时文件夹已满或无法访问。请确认临时文件夹存在并且您可以写入。"},
    {1633, u"此平台不支持此安装程序包。"},
    {1638, u"已经安装了该产品的另一个版本。"},
    {1639, u"命令行参数无效。"},
};

}  // namespace

// Looks the code up in kMessages and copies its text, a line end and a terminator into the
// caller's buffer. Returns the length without the terminator, or 0 with the last error set. The
// source, language and insert arguments are ignored.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*)
{
    // Both flags are required: the built-in table is the one source, and a %1 in a text is copied
    // as it stands.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 ||
        buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* found = std::find_if(std::begin(kMessages), std::end(kMessages),
                                     [messageId](const SystemMessage& m) { return m.code == messageId; });
    if (found == std::end(kMessages)) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::u16string text = std::u16string(found->text) + u"\r\n";
    // size counts UTF-16 units and must cover the terminator: a text of 5 units becomes 7 with the
    // line end and needs a buffer of 8. Nothing is written when it is too small.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}
