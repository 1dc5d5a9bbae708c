// Pellway, the upload component: a COM object created from "Pellway.dll" (its exported
// DllGetClassObject) that hashes local files and uploads them to the upload server that the
// service names in its upload-slot answer.
//
// Contract (callers rely on every line):
//  1. Transfer ids are counted from 1 per object; a scan and an upload each take one.
//  2. Every call that answers S_OK with an id is followed by exactly one completion callback for
//     that id (scan complete or upload complete), unless StopTransfer stopped it first: a stopped
//     transfer makes no further callback once StopTransfer has returned.
//  3. Callbacks run on the component's worker threads, one thread per transfer. SetCallback
//     waits for callbacks in progress, so after SetCallback(null) none runs any more.
//  4. Upload progress comes at most once a second and once more when the last byte is sent.
//  5. The last Release stops every transfer and waits for its thread; it must not come from
//     inside a callback.
//  6. Paths are Windows paths of the machine root; keys and SHA-1 are hex text.
//
// The upload server's protocol: "GET /upload/<server key>" answers what it holds as JSON
// ({"received": R, "size": S, "complete": C, ...}); "PUT /upload/<server key>?offset=N" with
// the file's bytes from N. An upload asks first and sends only the rest (a new upload of a
// file that the server holds part of continues too; ResumeUpload's byte count is only a hint,
// the server's figure wins).
#pragma once

#include "pal/com.h"
#include "pal/automation.h"

inline constexpr CLSID CLSID_Pellway = pal::MakeGuid("721B5B91-44EB-4ECB-AC87-1668472B0B47");
inline constexpr IID IID_IPellwayUpload = pal::MakeGuid("9024C3AE-3953-43F6-A0ED-7987EA1C831D");

// Results in the callbacks (0 is success).
enum PellwayResult : int {
    kPellwayOk = 0,
    kPellwayLocalFile = 1,     // the local file cannot be opened or read, or changed size
    kPellwayNetwork = 2,       // no connection, or it broke
    kPellwayRefused = 3,       // the server answered with an error status
    kPellwayIncomplete = 4,    // the server took the bytes but does not hold the whole file
};

// The callback object the owner hands over through SetCallback (no reference counting).
struct IYarvCallback {
    // Not called by this component; the slot keeps the table's layout.
    virtual void OnState(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f) = 0;
    virtual void OnScanComplete(ULONG id, LPCWSTR localPath, LPCWSTR md5, LPCWSTR sha1, int result) = 0;
    virtual void OnProgress(ULONG id, ULONG unused, ULONGLONG done, ULONGLONG total) = 0;
    // text: the file key of the upload; the 16 bytes are zero.
    virtual void OnUploadComplete(ULONG id, LPCWSTR text, const BYTE unused[16], int result) = 0;

protected:
    ~IYarvCallback() = default;
};

struct IPellwayUpload : IDispatch {
    // Position 1: not used by callers; answers E_NOTIMPL.
    virtual HRESULT Reserved() = 0;
    virtual HRESULT ScanFile(BSTR localPath, ULONG* id) = 0;
    // VT_BYREF with the IYarvCallback pointer; a null pointer removes the callback.
    virtual HRESULT SetCallback(VARIANT callback) = 0;
    virtual HRESULT UploadFile(BSTR host, USHORT port, BSTR serverKey, BSTR sha1, BSTR fileKey, BSTR localPath,
                               ULONG* id) = 0;
    virtual HRESULT ResumeUpload(BSTR host, USHORT port, BSTR serverKey, BSTR sha1, BSTR fileKey, BSTR localPath,
                                 ULONG uploaded, ULONG* id) = 0;
    // result: 0 when the transfer is no longer running (stopped now, or ended before); 1 for
    // an id this object never gave out.
    virtual HRESULT StopTransfer(ULONG id, int* result) = 0;

protected:
    ~IPellwayUpload() = default;
};
