// Path handling of the remote file system: disk paths compared, joined and named as the copy
// and move engine needs them. Disk paths start at "\", the disk's top.
#pragma once

#include <cstddef>

#include "ledgerfs/dcache.h"
#include "pal/text.h"
#include "tessel/zvstring.h"
#include "tessel/zvstringbundle.h"

namespace Stowa::RemotePath {

inline bool SameNoCase(const CZvStringW& a, const CZvStringW& b)
{
    return pal::CompareNoCase(a.GetString(), static_cast<std::size_t>(a.GetLength()), b.GetString(),
                              static_cast<std::size_t>(b.GetLength())) == 0;
}

// destination is source itself or lies inside it.
inline bool IsInside(const CZvStringW& destination, const CZvStringW& source)
{
    const int n = source.GetLength();
    if (destination.GetLength() < n) return false;
    if (!SameNoCase(destination.Left(n), source)) return false;
    return destination.GetLength() == n || destination.GetString()[n] == u'\\';
}

// folder path + "\" + name, where the disk's top "\" adds no second separator.
inline CZvStringW Child(const CZvStringW& folder, const WCHAR* name)
{
    CZvStringW out;
    DEntry::CombineName(out, folder == u"\\" ? u"" : folder.GetString(), name);
    return out;
}

// The n-th candidate name for the copy of name (n from 1). A copy takes the name from the
// string bundle when it has one; a move, and a copy without one, takes the built-in name.
inline CZvStringW CopyName(int n, const WCHAR* name, bool copy)
{
    CZvStringW out;
    if (copy) {
        const CZvStringW format =
            ZvStringBundle::LoadStringW(CZvStringW(n == 1 ? u"platform:FILE_NCOPY" : u"platform:FILE_COPY"));
        if (!format.IsEmpty()) {
            if (n == 1) {
                out.Format(format.GetString(), name);
            } else {
                out.Format(format.GetString(), n, name);
            }
        }
    }
    if (out.IsEmpty()) {
        if (n == 1) {
            out.Format(u"复件 %s", name);
        } else {
            out.Format(u"复件 (%d) %s", n, name);
        }
    }
    return out;
}

}  // namespace Stowa::RemotePath
