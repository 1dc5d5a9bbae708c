// Task records that the task-store tests and their child process write and compare.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/record_codec.h"

namespace data_test {

// Task i: paths and SHA-1 text that vary in length and script, every field different.
inline Stowa::tagTaskRecord SampleTask(int i)
{
    Stowa::tagTaskRecord task;
    CZvStringW remote;
    remote.Format(u"\\\u6587\u6863\\%d\\%s", i, CZvStringW(u'x', i % 40).GetString());
    task.remotePath = remote;
    CZvStringW local;
    local.Format(u"C:\\Users\\me\\file%d.bin", i);
    task.localPath = local;
    if (i % 3 != 0) task.sha = CZvStringW(static_cast<WCHAR>(u'a' + i % 6), 40);
    task.type = static_cast<BYTE>(4 + i % 3);
    task.isFolder = static_cast<BYTE>(i % 2);
    task.state = static_cast<BYTE>(i % 6);
    task.size = 0x100000000ull * i + 17;
    task.transferred = static_cast<ULONGLONG>(i) * 1000;
    return task;
}

inline std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

inline void ExpectSameTask(const Stowa::tagTaskRecord& expected, const Stowa::tagTaskRecord& actual)
{
    EXPECT_EQ(Text(actual.remotePath), Text(expected.remotePath));
    EXPECT_EQ(Text(actual.localPath), Text(expected.localPath));
    EXPECT_EQ(Text(actual.sha), Text(expected.sha));
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.isFolder, expected.isFolder);
    EXPECT_EQ(actual.state, expected.state);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.transferred, expected.transferred);
}

}  // namespace data_test
