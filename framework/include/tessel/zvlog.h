// The log library: one logger per process turns trace calls into log records
// (tessel/zvlog_record.h), sends each to a registered viewer window by WM_COPYDATA and appends
// them in batches to the record file "Vemi2010.tlg" in the user's application-data folder
// ("Morvale\Logs"), which is rotated to ".1" and ".2" at start when it has grown above 5 MiB
// (and by the first batch that finds it so, in a process that runs long).
//
// Switches on the command line: "/N" (one digit) or "/loglevel:N" set the level, up to which
// calls are kept (lower is more important); "/logbuf:N" sets how many records make a batch,
// and below 2 every record is written at once. Later switches override earlier ones.
//
// The control window: a hidden message-only window of class "ZvLOGGER_BYVOSKAREN", named
// "loger command window", served on the thread that created the logger. kZvLogControl
// (WM_USER + 1) carries a control code in wParam and a value in lParam; see the codes below.
//
// Threads: any thread may log. The message is formatted and the record built on the calling
// thread, the viewer gets it before the lock is taken (a slow viewer delays only that thread,
// and one that does not answer within kZvLogViewerTimeout is dropped),
// and the queue and the file are under the logger's critical section. Several processes may
// append to one record file at once: each batch is one write through an append-only handle,
// which lands whole at the end of the file, so records never interleave.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "pal/windows.h"
#include "tessel/zvstring.h"

// The caller's trace context. Its first 48 bytes are the first 48 of the record.
struct tagLogObj {
    DWORD dwSize;  // not used by the caller: the record's size takes its place
    int nLevel;
    int nLine;
    DWORD dwProcessId;  // set by the logger
    DWORD dwThreadId;
    DWORD dwTickCount;
    DWORD dwPayloadBytes;
    DWORD dwReserved;
    __time64_t tmTime;
    LONGLONG llPerformanceCounter;  // levels 4 and above, else 0
    const void* pPayload;
    LPCWSTR pszFile;
    LPCWSTR pszFunction;
    void* pReturnAddress;  // set by ZvLog_DoZvLogVW
};

inline constexpr UINT kZvLogControl = WM_USER + 1;
inline constexpr WPARAM kZvLogSetViewer = 0x19820820;    // lParam: the viewer window (0: none)
inline constexpr WPARAM kZvLogGetViewer = 0x19820821;    // answers the viewer window
inline constexpr WPARAM kZvLogSetLevel = 0x19820822;     // lParam: the level
inline constexpr WPARAM kZvLogGetLevel = 0x19820823;     // answers the level
inline constexpr WPARAM kZvLogSetBuffered = 0x19820824;  // lParam: buffered when not 0
inline constexpr WPARAM kZvLogGetBuffered = 0x19820825;  // answers the buffered flag
inline constexpr LPCWSTR kZvLogControlClass = u"ZvLOGGER_BYVOSKAREN";
inline constexpr LPCWSTR kZvLogControlName = u"loger command window";
// The dwData of the WM_COPYDATA that carries a record.
inline constexpr ULONG_PTR kZvLogCopyDataRecord = 1;

// In front of the format text that a record holds in place of its message when the formatter
// refused the format (its directives did not match the arguments).
inline constexpr LPCWSTR kZvLogRefusedFormatMark = u"[refused format] ";

// How long a record waits for the viewer window to take it, in milliseconds.
inline constexpr UINT kZvLogViewerTimeout = 1000;

// Record files above this size are rotated at start.
inline constexpr LONGLONG kZvLogRotateSize = 0x500000;
// Records up to this size are gathered into one write.
inline constexpr std::size_t kZvLogBatchBytes = 102400;

class ZvLogFile;

// How long an unbuffered logger writes to the record file it keeps open before it opens the
// path again, in milliseconds, so that a file deleted, renamed or replaced by hand meanwhile
// is left for the one the path names. A rotated file (only one above kZvLogRotateSize is
// rotated) is left at the next write; a batch and an explicit flush always open the path.
inline constexpr DWORD kZvLogReopenInterval = 100;

class CZvLogger {
public:
    // The process's logger: the process's command line, the record file in the
    // application-data folder (rotated), and the control window unless the process already
    // has one. Disabled when the executable exports "NoZvLog".
    CZvLogger();
    // A logger of its own record file and command line, without control window or rotation.
    CZvLogger(LPCWSTR commandLine, LPCWSTR filePath);
    ~CZvLogger();
    CZvLogger(const CZvLogger&) = delete;
    CZvLogger& operator=(const CZvLogger&) = delete;

    // ZvLog_DoZvLogVW's work on this logger.
    void Log(tagLogObj* context, LPCWSTR category, LPCWSTR format, pal::FormatArgs args);
    // Writes the queue to the file the path names now; FALSE (queue kept) when the file
    // cannot be opened. Every record written is in the file when it returns.
    BOOL FlushLogQueue(bool freeRecords);
    // The end: destroys the control window, writes the queue (creating the file even when it
    // is empty) and refuses every later call.
    void Shutdown();
    // The control codes of the control window.
    LRESULT Control(WPARAM code, LPARAM value);
    // Rotates the record file when it is larger than kZvLogRotateSize.
    void RotateLogFile();

    int Level() const { return m_level.load(std::memory_order_relaxed); }
    int FlushThreshold() const { return m_flushThreshold; }
    bool Buffered() const { return m_buffered.load(std::memory_order_relaxed); }
    LPCWSTR FilePath() const { return m_filePath; }
    HWND ControlWindow() const { return m_controlWindow; }
    DWORD SessionId() const { return m_sessionId; }

private:
    using Record = std::unique_ptr<BYTE, void (*)(void*)>;

    void ReadSwitches(LPCWSTR commandLine);
    void StartIdentity();
    // Category and message are trimmed already.
    void BuildLogRecord(const tagLogObj& context, std::u16string_view category, std::u16string_view message);
    void WriteLogRecord(Record record);
    // FlushLogQueue's work. An unbuffered logger writes each record to the file it keeps
    // open from the last write (shared, so other processes read, append to and rotate it
    // meanwhile) when that may still be the file the path names (keptFile).
    BOOL WriteQueue(bool freeRecords, bool keptFile);
    // The record file, open for appending and at most kZvLogRotateSize long (rotated when
    // above); false when it cannot be opened.
    bool OpenForAppend(bool keptFile);
    void CreateControlWindow();

    CRITICAL_SECTION m_lock;
    DWORD m_processId = 0;
    DWORD m_sessionId = 0;
    DWORD m_processStartTick = 0;
    WCHAR m_filePath[MAX_PATH] = {};
    std::atomic<HWND> m_viewer{nullptr};
    HWND m_controlWindow = nullptr;
    std::atomic<int> m_level{4};
    int m_flushThreshold = 1000;
    std::atomic<bool> m_buffered{true};
    bool m_disabled = false;
    std::vector<Record> m_queue;  // under m_lock, in arrival order
    // The record file, kept open between writes (under m_lock), and when it was opened.
    std::unique_ptr<ZvLogFile> m_file;
    DWORD m_fileOpened = 0;
};

// The process's logger, made on first use (CreateZvLogger).
CZvLogger* GetZvLogger();
// Makes the process's logger, once, and has DestroyZvLogger run at exit. A program calls it
// from a static initialiser so that the logger starts before main on the main thread.
void CreateZvLogger();
void DestroyZvLogger();

// The entry point: nothing happens when an argument is null or the logger refuses the level.
void ZvLog_DoZvLogVW(tagLogObj* context, LPCWSTR category, LPCWSTR format, pal::FormatArgs args);

// The helpers each component compiles in (internal linkage, so that the record's module base
// is the caller's module).
[[maybe_unused]] static void SubmitTrace(LPCWSTR file, int line, LPCWSTR function, int level, LPCWSTR category,
                                         LPCWSTR format, pal::FormatArgs args)
{
    tagLogObj context{};
    context.nLevel = level;
    context.nLine = line;
    context.pszFile = file;
    context.pszFunction = function;
    context.dwThreadId = GetCurrentThreadId();
    context.dwTickCount = GetTickCount();
    context.tmTime = _time64(nullptr);
    if (level >= 4) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        context.llPerformanceCounter = counter.QuadPart;
    }
    ZvLog_DoZvLogVW(&context, category, format, args);
}

// The format is checked against the arguments when the program is built.
template <class... A>
static void SubmitTraceFormat(LPCWSTR file, int line, LPCWSTR function, int level, LPCWSTR category,
                              pal::WideFormat<A...> format, const A&... args)
{
    SubmitTrace(file, line, function, level, category, format.get(), pal::MakeFormatArgs(args...));
}

// Splits a command line into its arguments: blanks and tabs separate, double quotes group
// (two in a row outside quotes are skipped), trailing white space is dropped.
void SplitCommandLine(LPCWSTR text, std::vector<CZvStringW>& arguments);

// Copy or append into a buffer of n units, always leaving it terminated (cut when the text
// does not fit). Return the buffer.
LPWSTR SafeStrCopyW(LPWSTR buffer, std::size_t n, LPCWSTR text);
LPWSTR SafeStrCatW(LPWSTR buffer, std::size_t n, LPCWSTR text);
