// Texts in the download engine's records.
#pragma once

#include <string>

#include "pal/codepage.h"
#include "tessel/zvstring.h"

namespace Download {

// The engine's records carry texts in UTF-8, so that every name a file may have on the disk
// reaches the engine and comes back unchanged.
inline std::string RecordText(const CZvStringW& text)
{
    return pal::Utf16ToUtf8({text.GetString(), static_cast<size_t>(text.GetLength())});
}

inline CZvStringW FromRecordText(const std::string& text)
{
    const std::u16string wide = pal::Utf8ToUtf16(text);
    return CZvStringW(wide.c_str(), static_cast<int>(wide.size()));
}

}  // namespace Download
