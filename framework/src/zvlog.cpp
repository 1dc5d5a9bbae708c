#include "tessel/zvlog.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "tessel/zvlog_record.h"
#include "zvlog_file.h"

static_assert(offsetof(tagLogObj, tmTime) == 32 && offsetof(tagLogObj, llPerformanceCounter) == 40 &&
                  offsetof(tagLogObj, pPayload) >= kZvLogContextBytes,
              "the context's first 48 bytes are the record's");

namespace {

void Put16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Writes count units of text at p, each exclusive-or'ed with the table when scrambled, and the
// (scrambled) terminator after them.
void PutText(BYTE* p, const WCHAR* text, std::size_t count, bool scrambled)
{
    for (std::size_t i = 0; i <= count; ++i) {
        WORD unit = i < count ? static_cast<WORD>(text[i]) : 0;
        if (scrambled) unit ^= kZvLogScramble[i % 64];
        Put16(p + 2 * i, unit);
    }
}

// At most limit units, not ending inside a surrogate pair.
std::size_t Bounded(const WCHAR* text, std::size_t length, std::size_t limit)
{
    if (length <= limit) return length;
    if (limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF) --limit;
    return limit;
}

std::size_t TextLength(LPCWSTR text) { return text != nullptr ? wcslen(text) : 0; }

// The allocation base of the memory that holds the address, as "0x%X" ("" when unknown). The
// answers of the last few pages asked on this thread are kept: a call site asks again and
// again, and a page of code stays in its module while the module is loaded.
const std::u16string& ModuleBaseText(const void* address)
{
    struct Known {
        ULONG_PTR page = 0;
        std::u16string text;
    };
    // Small: the pool's initial-exec thread-locals put all of this library's thread-locals in
    // the spare static space that a library loaded after start must still find (64 slots made
    // a plugin that loads this library fail to load).
    thread_local Known known[16];
    static const ULONG_PTR pageMask = ~static_cast<ULONG_PTR>(0xFFF);
    const ULONG_PTR page = reinterpret_cast<ULONG_PTR>(address) & pageMask;
    Known& slot = known[(page >> 12) % 16];
    if (slot.page == page && page != 0) return slot.text;
    slot.page = page;
    slot.text.clear();
    MEMORY_BASIC_INFORMATION memory{};
    if (address != nullptr && VirtualQuery(address, &memory, sizeof(memory)) == sizeof(memory))
        pal::FormatAppend(slot.text, u"0x%I64X",
                          pal::MakeFormatArgs(reinterpret_cast<ULONGLONG>(memory.AllocationBase)));
    if (slot.text.size() >= kZvLogModuleUnits) slot.text.clear();
    return slot.text;
}

// The text without the white space (iswspace) before and after it.
std::u16string_view Trimmed(const WCHAR* text, std::size_t length)
{
    std::size_t first = 0;
    while (first < length && iswspace(text[first]))
        ++first;
    while (length > first && iswspace(text[length - 1]))
        --length;
    return {text + first, length - first};
}

std::size_t RecordSize(const std::unique_ptr<BYTE, void (*)(void*)>& record)
{
    DWORD size;
    std::memcpy(&size, record.get(), 4);
    return size;
}

}  // namespace

CZvLogger::CZvLogger() : CZvLogger(GetCommandLineW(), nullptr)
{
    CreateControlWindow();
    if (!ZvLogFile::BuildPath(m_filePath, MAX_PATH)) m_filePath[0] = 0;
    HMODULE executable = GetModuleHandleW(nullptr);
    if (executable != nullptr && GetProcAddress(executable, "NoZvLog") != nullptr)
        m_disabled = true;
    else
        RotateLogFile();
}

CZvLogger::CZvLogger(LPCWSTR commandLine, LPCWSTR filePath) : m_file(std::make_unique<ZvLogFile>())
{
    InitializeCriticalSection(&m_lock);
    ReadSwitches(commandLine);
    StartIdentity();
    if (filePath != nullptr) SafeStrCopyW(m_filePath, MAX_PATH, filePath);
}

CZvLogger::~CZvLogger()
{
    Shutdown();
    DeleteCriticalSection(&m_lock);
}

void CZvLogger::ReadSwitches(LPCWSTR commandLine)
{
    std::vector<CZvStringW> arguments;
    SplitCommandLine(commandLine, arguments);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const CZvStringW& argument = arguments[i];
        if (argument.GetLength() == 2 && argument.GetAt(0) == u'/' && argument.GetAt(1) >= u'0' &&
            argument.GetAt(1) <= u'9') {
            m_level = argument.GetAt(1) - u'0';
        } else if (wcsncmp(argument, u"/loglevel:", 10) == 0) {
            m_level = _wtoi(argument.GetString() + 10);
        } else if (wcsncmp(argument, u"/logbuf:", 8) == 0) {
            m_flushThreshold = _wtoi(argument.GetString() + 8);
            m_buffered = m_flushThreshold >= 2;
        }
    }
}

void CZvLogger::StartIdentity()
{
    m_processId = GetCurrentProcessId();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const DWORD tick = GetTickCount();
    m_sessionId = tick ^ m_processId ^ counter.u.LowPart ^ static_cast<DWORD>(counter.u.HighPart) ^
                  static_cast<DWORD>(_time64(nullptr));
    if (m_sessionId == 0) m_sessionId = 1;
    m_processStartTick = tick - ZvLogFile::MillisecondsSinceProcessStart();
}

namespace {

LRESULT ControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kZvLogControl) return GetZvLogger()->Control(wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void CZvLogger::CreateControlWindow()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW info{};
    if (GetClassInfoExW(instance, kZvLogControlClass, &info)) return;  // the process's first logger owns it
    info.cbSize = sizeof(info);
    info.lpfnWndProc = ControlWindowProc;
    info.hInstance = instance;
    info.lpszClassName = kZvLogControlClass;
    if (RegisterClassExW(&info) == 0) return;
    m_controlWindow = CreateWindowExW(0, kZvLogControlClass, kZvLogControlName, WS_OVERLAPPED, 0, 0, 100, 100,
                                      HWND_MESSAGE, nullptr, instance, nullptr);
}

LRESULT CZvLogger::Control(WPARAM code, LPARAM value)
{
    switch (code) {
        case kZvLogSetViewer:
            m_viewer = reinterpret_cast<HWND>(value);
            return 1;
        case kZvLogGetViewer:
            return reinterpret_cast<LRESULT>(m_viewer.load());
        case kZvLogSetLevel:
            m_level = static_cast<int>(value);
            return 1;
        case kZvLogGetLevel:
            return m_level;
        case kZvLogSetBuffered:
            m_buffered = value != 0;
            return 1;
        case kZvLogGetBuffered:
            return m_buffered ? 1 : 0;
        default:
            return 1;
    }
}

void CZvLogger::Log(tagLogObj* context, LPCWSTR category, LPCWSTR format, pal::FormatArgs args)
{
    if (context == nullptr || category == nullptr || format == nullptr || m_disabled) return;
    const int level = Level();
    if (level < 0 || level < context->nLevel) return;
    // Formatted into the thread's own buffer, which keeps its room from record to record.
    thread_local std::u16string message;
    message.clear();
    // A format the formatter refuses is kept as it stands, marked, so the record still says
    // what was meant.
    if (pal::FormatAppend(message, format, args) < 0) {
        message = kZvLogRefusedFormatMark;
        message += format;
    }
    BuildLogRecord(*context, Trimmed(category, TextLength(category)), Trimmed(message.data(), message.size()));
}

void CZvLogger::BuildLogRecord(const tagLogObj& context, std::u16string_view category, std::u16string_view message)
{
    const std::size_t functionLength = Bounded(context.pszFunction, TextLength(context.pszFunction), kZvLogTextLimit);
    const std::size_t categoryLength = Bounded(category.data(), category.size(), kZvLogTextLimit);
    // The payload's offset, after the three texts and their terminators, must fit 16 bits.
    const std::size_t messageRoom = (0xFFFF - kZvLogHeaderSize) / 2 - functionLength - categoryLength - 3;
    const std::size_t messageLength = Bounded(message.data(), message.size(), messageRoom);
    const DWORD payloadBytes = context.pPayload != nullptr ? context.dwPayloadBytes : 0;

    const std::size_t category0 = kZvLogHeaderSize + 2 * (functionLength + 1);
    const std::size_t message0 = category0 + 2 * (categoryLength + 1);
    const std::size_t payload0 = message0 + 2 * (messageLength + 1);
    const std::size_t size = (payload0 + payloadBytes + 3) & ~std::size_t{3};
    if (size > 0xFFFFFFFF) return;
    Record record(static_cast<BYTE*>(std::calloc(size, 1)), std::free);
    if (!record) return;  // dropped
    BYTE* r = record.get();

    std::memcpy(r, &context, kZvLogContextBytes);
    Put32(r, static_cast<DWORD>(size));
    Put32(r + 24, payloadBytes);
    Put32(r + 28, 0);
    Put16(r + kZvLogOffsetsOffset, static_cast<WORD>(kZvLogHeaderSize));
    Put16(r + kZvLogOffsetsOffset + 2, static_cast<WORD>(category0));
    Put16(r + kZvLogOffsetsOffset + 4, static_cast<WORD>(message0));
    Put16(r + kZvLogOffsetsOffset + 6, static_cast<WORD>(payload0));
    PutText(r + kZvLogHeaderSize, context.pszFunction, functionLength, false);
    PutText(r + category0, category.data(), categoryLength, true);
    PutText(r + message0, message.data(), messageLength, true);
    if (payloadBytes > 0) std::memcpy(r + payload0, context.pPayload, payloadBytes);

    if (context.nLevel < kZvLogDetailLevel) {
        const std::u16string& base = ModuleBaseText(context.pReturnAddress);
        PutText(r + kZvLogModuleOffset, base.data(), base.size(), false);
    }
    LPCWSTR file = context.pszFile != nullptr ? context.pszFile : u"";
    for (LPCWSTR p = file; *p != 0; ++p)
        if (*p == u'\\' || *p == u'/') file = p + 1;
    PutText(r + kZvLogSourceOffset, file, std::min<std::size_t>(wcslen(file), kZvLogSourceUnits - 1), false);

    WriteLogRecord(std::move(record));
}

void CZvLogger::WriteLogRecord(Record record)
{
    BYTE* r = record.get();
    Put32(r + 12, m_processId);
    Put32(r + kZvLogSessionOffset, m_sessionId);
    Put32(r + kZvLogStartTickOffset, m_processStartTick);

    if (HWND viewer = m_viewer.load()) {
        if (IsWindow(viewer)) {
            DWORD size;
            std::memcpy(&size, r, 4);
            COPYDATASTRUCT copy{kZvLogCopyDataRecord, size, r};
            // A viewer that does not answer in time would hold up every logging thread: it is
            // dropped instead (it registers again when it is back).
            if (!SendMessageTimeoutW(viewer, WM_COPYDATA, reinterpret_cast<WPARAM>(m_controlWindow),
                                     reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, kZvLogViewerTimeout, nullptr) &&
                GetLastError() == ERROR_TIMEOUT)
                m_viewer.compare_exchange_strong(viewer, nullptr);
        } else {
            // Only the viewer that was found gone is forgotten, not one registered meanwhile.
            m_viewer.compare_exchange_strong(viewer, nullptr);
        }
    }

    EnterCriticalSection(&m_lock);
    m_queue.push_back(std::move(record));
    if (!Buffered())
        WriteQueue(true, true);
    else if (m_queue.size() >= static_cast<std::size_t>(std::max(m_flushThreshold, 1)))
        FlushLogQueue(true);
    LeaveCriticalSection(&m_lock);
}

BOOL CZvLogger::FlushLogQueue(bool freeRecords) { return WriteQueue(freeRecords, false); }

BOOL CZvLogger::WriteQueue(bool freeRecords, bool keptFile)
{
    EnterCriticalSection(&m_lock);
    BOOL written = TRUE;
    std::size_t landed = 0;  // the records at the queue's front that are whole in the file
    if (!m_disabled && m_filePath[0] != 0) {
        ZvLogFile& file = *m_file;
        written = OpenForAppend(keptFile) ? TRUE : FALSE;
        // Appends the records [first, last) of the queue, held in bytes, in one write. A short
        // write (a full disk) keeps the records that landed whole, cuts the file back behind
        // the last of them so that no torn record lies in front of later ones, and leaves the
        // rest queued.
        auto write = [&](const BYTE* bytes, std::size_t size, std::size_t first, std::size_t last) {
            const std::size_t done = file.Append(bytes, size);
            if (done == size) {
                landed = last;
                return true;
            }
            std::size_t whole = 0;
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t recordSize = RecordSize(m_queue[i]);
                if (whole + recordSize > done) break;
                whole += recordSize;
                landed = i + 1;
            }
            if (done > whole) file.CutTorn(m_filePath, done - whole);
            return false;
        };
        if (written && m_queue.size() == 1) {
            written = write(m_queue[0].get(), RecordSize(m_queue[0]), 0, 1) ? TRUE : FALSE;  // as it stands
        } else if (written) {
            // Small records gather in one batch; a record larger than the batch goes alone.
            std::vector<BYTE> batch;
            batch.reserve(kZvLogBatchBytes);
            std::size_t batchFirst = 0;
            for (std::size_t i = 0; written && i < m_queue.size(); ++i) {
                const BYTE* record = m_queue[i].get();
                const std::size_t size = RecordSize(m_queue[i]);
                if (batch.size() + size > kZvLogBatchBytes) {
                    written = write(batch.data(), batch.size(), batchFirst, i) ? TRUE : FALSE;
                    batch.clear();
                    batchFirst = i;
                }
                if (!written) break;
                if (size <= kZvLogBatchBytes) {
                    batch.insert(batch.end(), record, record + size);
                } else {
                    written = write(record, size, i, i + 1) ? TRUE : FALSE;
                    batchFirst = i + 1;
                }
            }
            if (written && !batch.empty())
                written = write(batch.data(), batch.size(), batchFirst, m_queue.size()) ? TRUE : FALSE;
        }
    } else {
        landed = m_queue.size();
    }
    if (freeRecords) m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(landed));
    LeaveCriticalSection(&m_lock);
    return written;
}

bool CZvLogger::OpenForAppend(bool keptFile)
{
    ZvLogFile& file = *m_file;
    // The open file, while it cannot have been rotated (only a file above the limit is), for
    // a short while: then the path is opened again, for a file it may name now.
    if (keptFile && file.IsOpen() && GetTickCount() - m_fileOpened < kZvLogReopenInterval) {
        const LONGLONG size = file.Size();
        if (size >= 0 && size <= kZvLogRotateSize) return true;
    }
    LONGLONG end = -1;
    auto open = [&] {
        if (file.Open(m_filePath) && (end = file.Size()) >= 0) return true;
        file.Close();
        return false;
    };
    if (!open()) return false;
    m_fileOpened = GetTickCount();
    // A process that runs long would grow the file without bound between two starts: a file
    // found above the limit is rotated first (closed for it, as the rename needs), so a ".1"
    // holds at most the limit and one batch.
    if (end > kZvLogRotateSize) {
        file.Close();
        ZvLogFile::Rotate(m_filePath, kZvLogRotateSize);
        if (!open()) return false;
    }
    return true;
}

void CZvLogger::Shutdown()
{
    if (m_level.load() == -10000) return;
    if (m_controlWindow != nullptr) {
        DestroyWindow(m_controlWindow);
        m_controlWindow = nullptr;
    }
    EnterCriticalSection(&m_lock);
    FlushLogQueue(true);
    m_file->Close();
    m_level = -10000;
    m_queue.clear();
    LeaveCriticalSection(&m_lock);
}

void CZvLogger::RotateLogFile()
{
    if (m_filePath[0] != 0) ZvLogFile::Rotate(m_filePath, kZvLogRotateSize);
}

namespace {

std::once_flag g_created;
CZvLogger* g_logger = nullptr;

}  // namespace

void CreateZvLogger()
{
    std::call_once(g_created, [] {
        std::atexit(DestroyZvLogger);
        g_logger = new CZvLogger();  // kept after DestroyZvLogger, which only stops it
    });
}

void DestroyZvLogger()
{
    if (g_logger != nullptr) g_logger->Shutdown();
}

CZvLogger* GetZvLogger()
{
    CreateZvLogger();
    return g_logger;
}

void ZvLog_DoZvLogVW(tagLogObj* context, LPCWSTR category, LPCWSTR format, pal::FormatArgs args)
{
    if (context == nullptr || category == nullptr || format == nullptr) return;
    context->pReturnAddress = __builtin_return_address(0);
    GetZvLogger()->Log(context, category, format, args);
}

void SplitCommandLine(LPCWSTR text, std::vector<CZvStringW>& arguments)
{
    if (text == nullptr) return;
    auto add = [&](const WCHAR* from, const WCHAR* to) { arguments.emplace_back(from, static_cast<int>(to - from)); };
    const WCHAR* start = text;
    bool quoted = false;
    const WCHAR* p = text;
    while (*p != 0) {
        if (*p == u'"') {
            if (quoted) {
                add(start, p);  // also an empty quoted argument
                quoted = false;
                start = p + 1;
            } else if (p[1] == u'"') {
                ++p;
                start = p + 1;
            } else if (p == text || p[-1] == u' ' || p[-1] == u'\t') {
                quoted = true;
                start = p + 1;
            }
            ++p;
        } else if (!quoted && (*p == u' ' || *p == u'\t')) {
            if (p > start) add(start, p);
            while (*p == u' ' || *p == u'\t')
                ++p;
            start = p;
        } else {
            ++p;
        }
    }
    CZvStringW rest(start, static_cast<int>(p - start));
    rest.TrimRight();
    if (!rest.IsEmpty()) arguments.push_back(rest);
}

LPWSTR SafeStrCopyW(LPWSTR buffer, std::size_t n, LPCWSTR text)
{
    if (buffer == nullptr || n == 0) return buffer;
    buffer[0] = 0;
    return SafeStrCatW(buffer, n, text);
}

LPWSTR SafeStrCatW(LPWSTR buffer, std::size_t n, LPCWSTR text)
{
    if (buffer == nullptr || n == 0) return buffer;
    std::size_t length = 0;
    while (length < n && buffer[length] != 0)
        ++length;
    if (length == n) {  // an unterminated buffer gets its terminator back
        buffer[n - 1] = 0;
        return buffer;
    }
    for (; text != nullptr && *text != 0 && length + 1 < n; ++text)
        buffer[length++] = *text;
    buffer[length] = 0;
    return buffer;
}
