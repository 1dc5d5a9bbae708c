// BSTR: a WCHAR text preceded by a 4-byte length in bytes and followed by a 0 unit.
#pragma once

#include "pal/types.h"

using OLECHAR = WCHAR;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A copy of the terminated text; null for a null text, as on Windows.
BSTR SysAllocString(const OLECHAR* text);
// A string of `length` characters copied from text, or zeroed when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);
