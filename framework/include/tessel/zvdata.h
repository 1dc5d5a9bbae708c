// The framework's typed property bag IZvData, with its byte buffers IZvBuffer and arrays
// IZvArray: reference-counted objects that components pass to each other and to the host.
//
// Keys. A key names its value's type by the prefix of its last part (after the last '_'):
// "b" bool, "c" byte, "w" 16-bit word, "dw" 32-bit word, "n" int, "str" text, "buf" buffer,
// "p" object pointer, "arr" array, "guid" GUID ("AVE_PSP_bIsActive", "STAT_dwVideoBitRateOut",
// "AVE_PSP_bufLocalPlugin"). The bag does not read the prefix: it keeps the type with each
// value, a Get of another type than the one Set fails with DISP_E_TYPEMISMATCH and an absent
// key with E_NOT_FOUND, so a reader takes a value only when it is present with its type.
// Keys are compared exactly. Setting a key again replaces its value and type.
//
// Objects are not locked: one bag is used by one thread at a time (a bag handed to another
// thread goes with its reference).
#pragma once

#include "pal/com.h"

struct IZvBuffer;
struct IZvArray;

inline constexpr IID IID_IZvBuffer = pal::MakeGuid("5A0C2D41-7E3B-4C9D-8F16-2B7E9A4C1D01");
inline constexpr IID IID_IZvArray = pal::MakeGuid("5A0C2D41-7E3B-4C9D-8F16-2B7E9A4C1D02");
inline constexpr IID IID_IZvData = pal::MakeGuid("5A0C2D41-7E3B-4C9D-8F16-2B7E9A4C1D03");

// A growable block of bytes.
struct IZvBuffer : IUnknown {
    // The bytes (null when empty); valid until the next change of the size.
    virtual BYTE* GetData() = 0;
    virtual DWORD GetSize() = 0;
    // New bytes are zero; E_OUTOFMEMORY leaves the buffer as it was.
    virtual HRESULT SetSize(DWORD size) = 0;
    // Replaces the content with a copy of size bytes (data may be null only for size 0).
    virtual HRESULT SetData(const BYTE* data, DWORD size) = 0;
    virtual HRESULT Append(const BYTE* data, DWORD size) = 0;

protected:
    ~IZvBuffer() = default;
};

// An ordered list of texts and objects.
struct IZvArray : IUnknown {
    virtual DWORD GetCount() = 0;
    virtual HRESULT AddString(LPCWSTR text) = 0;
    virtual HRESULT AddObject(IUnknown* object) = 0;
    // The text at index as a new BSTR (the caller frees it).
    virtual HRESULT GetString(DWORD index, BSTR* text) = 0;
    // The object at index through iid, with a reference.
    virtual HRESULT GetObject(DWORD index, REFIID iid, void** object) = 0;

protected:
    ~IZvArray() = default;
};

struct IZvData : IUnknown {
    virtual DWORD GetCount() = 0;
    virtual BOOL HasKey(LPCWSTR key) = 0;
    virtual HRESULT Remove(LPCWSTR key) = 0;

    virtual HRESULT SetBool(LPCWSTR key, bool value) = 0;
    virtual HRESULT GetBool(LPCWSTR key, bool* value) = 0;
    virtual HRESULT SetByte(LPCWSTR key, BYTE value) = 0;
    virtual HRESULT GetByte(LPCWSTR key, BYTE* value) = 0;
    virtual HRESULT SetWord(LPCWSTR key, WORD value) = 0;
    virtual HRESULT GetWord(LPCWSTR key, WORD* value) = 0;
    virtual HRESULT SetDWord(LPCWSTR key, DWORD value) = 0;
    virtual HRESULT GetDWord(LPCWSTR key, DWORD* value) = 0;
    virtual HRESULT SetInt(LPCWSTR key, INT value) = 0;
    virtual HRESULT GetInt(LPCWSTR key, INT* value) = 0;
    virtual HRESULT SetGuid(LPCWSTR key, REFGUID value) = 0;
    virtual HRESULT GetGuid(LPCWSTR key, GUID* value) = 0;
    // A null text is stored as the empty text. GetString hands out a new BSTR.
    virtual HRESULT SetString(LPCWSTR key, LPCWSTR value) = 0;
    virtual HRESULT GetString(LPCWSTR key, BSTR* value) = 0;
    // The bag keeps a reference of the buffer, not a copy.
    virtual HRESULT SetBuffer(LPCWSTR key, IZvBuffer* value) = 0;
    virtual HRESULT GetBuffer(LPCWSTR key, IZvBuffer** value) = 0;
    // Any object (another bag included), held with a reference and handed out through iid.
    virtual HRESULT SetObject(LPCWSTR key, IUnknown* value) = 0;
    virtual HRESULT GetObject(LPCWSTR key, REFIID iid, void** value) = 0;
    virtual HRESULT SetArray(LPCWSTR key, IZvArray* value) = 0;
    virtual HRESULT GetArray(LPCWSTR key, IZvArray** value) = 0;

protected:
    ~IZvData() = default;
};

// New empty objects with one reference for the caller.
HRESULT ZvCreateData(IZvData** data);
HRESULT ZvCreateArray(IZvArray** array);
// A buffer holding a copy of size bytes of data (none when size is 0).
HRESULT ZvCreateBuffer(const BYTE* data, DWORD size, IZvBuffer** buffer);
