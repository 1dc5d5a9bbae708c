// Which solid block of a 7z archive holds each file's bytes, read from the archive database
// without decoding any block, so that the blocks can be extracted side by side.
//
// The database (the "next header", found through the 32-byte signature header) is either
// plain or itself packed with LZMA (an encoded header). What is read of it:
// - the main streams' folders (solid blocks): their coders and bind pairs are only stepped
//   over; the number of files each block holds comes from the sub-streams' counts (1 when
//   absent);
// - the files' "empty stream" bits: files with no bytes (folders, empty files) lie in no block;
//   the others take the blocks' streams in order.
// Every count and length is checked against the bytes that remain before it is used, and the
// signature header's and the database's CRCs must match: a database that does not read so
// gives false, and the caller extracts the archive in one pass.
#pragma once

#include <vector>

#include "pal/windows.h"

inline constexpr int kNoBlock = -1;

// blockOfFile[i] is the block of the archive's i-th file (archive order), or kNoBlock.
bool ReadArchiveBlocks(const BYTE* data, ULONGLONG size, std::vector<int>& blockOfFile);
