// The download engine's two faces: the local server "Morvaledl.exe" (a COM class of the
// ProgID "Lorimer.Downloader.1", reached through DlEngineCreateInstance below) and the
// in-process library "Brantoc.dll". Both download over http and https with libcurl into a
// partial file beside the target ("<target>.part"), resume it with a range request, check the
// SHA-1 of the record and then rename it to the target; a file the record flags small goes,
// where no partial file is there, into an unnamed file that takes the target's name once
// whole. Records and events: dlengine/records.h.
#pragma once

#include "dlengine/records.h"
#include "pal/com.h"
#include "pal/automation.h"


inline constexpr char16_t kDlEngineProgId[] = u"Lorimer.Downloader.1";
inline constexpr CLSID CLSID_MorvaleDownloader = pal::MakeGuid("5B0E6D4A-8C21-4F7E-9A3D-2E64C1B7F093");
inline constexpr IID IID_IMorvaleDownloader = pal::MakeGuid("CF71AE6F-0726-4B91-BDE5-7E81FE483504");
inline constexpr IID DIID__IDownloaderEvents = pal::MakeGuid("CF371820-FB49-4503-8677-7338DE9C0E76");
inline constexpr CLSID CLSID_Brantoc = pal::MakeGuid("EBDDC5DE-9FC8-496A-9804-D002E81499CD");
inline constexpr IID IID_IBrantoc = pal::MakeGuid("EBCA8FBC-7166-4DA5-8E1D-F18C48EE9E7D");

// Failures of engine calls, beyond the usual ones.
inline constexpr HRESULT DLENGINE_E_DUPLICATE = static_cast<HRESULT>(0x800700B7);  // the address is already a task
inline constexpr HRESULT DLENGINE_E_NOTASK = static_cast<HRESULT>(0x80070490);     // no task with that address
inline constexpr HRESULT DLENGINE_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);  // the server is gone

// The local server's interface. Every record travels as a BSTR whose bytes are the record
// (SysStringByteLen at least the record's size); the address as a BSTR of its ANSI bytes.
//
// Events go to every IDispatch advised at the connection point DIID__IDownloaderEvents: Invoke
// with dispatch id 1 and three arguments, in DISPPARAMS order (last first): rgvarg[2] VT_I4 the
// event code, rgvarg[1] VT_UI4 the engine task id, rgvarg[0] VT_BYREF|VT_UI8 whose value is the
// address of the event's data (valid during the call). They arrive on a thread of the client
// library, one after another, in the engine's order.
struct IMorvaleDownloader : IDispatch {
    virtual HRESULT RegisterClient(BSTR* block) = 0;
    virtual HRESULT UnregisterClient() = 0;
    virtual HRESULT AddTask(BSTR* record) = 0;
    virtual HRESULT RemoveTask(BSTR* url) = 0;
    virtual HRESULT SetConfig(BSTR* record) = 0;
    virtual HRESULT SetOption1(LONG value) = 0;
    virtual HRESULT SetOption2(LONG value) = 0;
    virtual HRESULT SetOption3(LONG value) = 0;

protected:
    ~IMorvaleDownloader() = default;
};

// The local server's object for this process: the server registered for the class
// (HKCR\CLSID\{clsid}\LocalServer32, an absolute path) is reached over its private socket in
// the machine root, and started first when it is not running. REGDB_E_CLASSNOTREG without a
// registration, CO_E_APPNOTFOUND when the registered program does not exist or is not an
// absolute path, CO_E_SERVER_EXEC_FAILURE when it does not start listening. The object answers
// IMorvaleDownloader and IConnectionPointContainer; its calls may come from any thread, but its
// last Release not from inside one of its events (that Release waits for the event thread).
// A call after the server went away fails with DLENGINE_E_DISCONNECTED.
inline constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
HRESULT DlEngineCreateInstance(REFCLSID clsid, REFIID iid, void** object);

namespace Lorimer {
// The in-process engine's callback. data: for codes 64, 73, 74, 83, 84, 86, 87 and 99 the
// event's 32-bit value itself; for the others the address of the event's data (valid during
// the call). Called on the engine's threads.
struct DlCallBack {
    virtual void OnEvent(int code, ULONG engineId, ULONG_PTR data) = 0;

protected:
    ~DlCallBack() = default;
};
}  // namespace Lorimer

// The in-process engine's start-up blocks.
struct BrantocStartup {
    DWORD size;                   // sizeof(BrantocStartup)
    DWORD connectTimeoutSeconds;  // 0: 30
    DWORD stallSeconds;           // a transfer slower than 1 byte/s this long fails; 0: 60
    WORD localPorts[2];           // kept for the engine's peers; this engine opens no port
    Lorimer::DlCallBack* callback;
};
inline constexpr size_t kBrantocSecondStartupSize = 52;  // DWORD size, then zeros

// The in-process engine's interface; slots that callers do not use answer E_NOTIMPL.
struct IBrantoc : IUnknown {
    virtual HRESULT Start(const BrantocStartup* startup) = 0;                        // 3
    virtual HRESULT Stop() = 0;                                                      // 4
    virtual HRESULT AddTask(const BYTE* record, ULONG* engineId) = 0;               // 5
    virtual HRESULT StartTask(LPCSTR url) = 0;                                       // 6
    virtual HRESULT Unused7() = 0;
    virtual HRESULT RemoveTask(LPCSTR url) = 0;                                      // 8
    virtual HRESULT Unused9() = 0;
    virtual HRESULT Unused10() = 0;
    virtual HRESULT Unused11() = 0;
    virtual HRESULT SetOption2(LONG reserved, LONG value) = 0;                       // 12
    virtual HRESULT Unused13() = 0;
    virtual HRESULT Unused14() = 0;
    virtual HRESULT Unused15() = 0;
    virtual HRESULT Unused16() = 0;
    virtual HRESULT Unused17() = 0;
    virtual HRESULT Unused18() = 0;
    virtual HRESULT SetConfig(const BYTE* record) = 0;                               // 19
    virtual HRESULT Unused20() = 0;
    virtual HRESULT Unused21() = 0;
    virtual HRESULT Unused22() = 0;
    virtual HRESULT SetOption1(LONG value) = 0;                                      // 23
    virtual HRESULT Unused24() = 0;
    virtual HRESULT Unused25() = 0;
    virtual HRESULT Unused26() = 0;
    virtual HRESULT Unused27() = 0;
    virtual HRESULT Unused28() = 0;
    virtual HRESULT Unused29() = 0;
    virtual HRESULT Unused30() = 0;
    virtual HRESULT Unused31() = 0;
    virtual HRESULT Unused32() = 0;
    virtual HRESULT Unused33() = 0;
    virtual HRESULT Unused34() = 0;
    virtual HRESULT Unused35() = 0;
    virtual HRESULT Unused36() = 0;
    virtual HRESULT Unused37() = 0;
    virtual HRESULT Unused38() = 0;
    virtual HRESULT Unused39() = 0;
    virtual HRESULT Unused40() = 0;
    virtual HRESULT Unused41() = 0;
    virtual HRESULT Unused42() = 0;
    virtual HRESULT Unused43() = 0;
    virtual HRESULT Unused44() = 0;
    virtual HRESULT Unused45() = 0;
    virtual HRESULT Unused46() = 0;
    virtual HRESULT Unused47() = 0;
    virtual HRESULT StartSecond(const BYTE* block) = 0;                              // 48
    virtual HRESULT SetOption3(BYTE value) = 0;                                      // 49

protected:
    ~IBrantoc() = default;
};
// The library's export "ReleaseCommLib" (called before it is freed): ends every engine still
// running, so that no thread of the library outlives it.
using LPFNRELEASECOMMLIB = void (*)();
