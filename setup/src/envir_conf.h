// The client's start-up options file "EnvirConf.ini": section "Option" with the environment
// type ("EnvirType", a decimal code) and the scan option ("ScanOpt", 128 hexadecimal digits
// whose 64 bytes carry a 32-bit code at kScanCodeBit). The setup reads the current per-user
// file and, for the oldest client generation, the file of a per-installation folder named by
// the MD5 digest of the installation path.
#pragma once

#include <string>

#include "pal/windows.h"

// The 1-based bit of the 64-byte block where the scan option's 32 bits begin; the client,
// which writes the file, uses the same position.
inline constexpr int kScanCodeBit = 101;
inline constexpr int kScanBlockBytes = 64;

// The 32 upper-case hexadecimal digits of the MD5 digest of the folder with a trailing '\',
// lower-cased (A to Z only) and in the OEM code page; only the first n bytes count, n being
// the folder's length in characters. Empty for a null path.
std::u16string HashInstallPath(LPCWSTR path);
// The (common) application-data folder with a trailing '\', empty when unknown.
std::u16string GetAppDataFolder(bool common);
// "<application data>\Vemi\<hash>\", or empty.
std::u16string GetOldEnvirConfFolder(LPCWSTR installFolder, bool common);
// "<application data>\Morvale\Vemi\Misc", the current file's folder.
std::u16string GetMiscFolder();
std::u16string GetCurrentEnvirConfPath();

// An even, non-zero count of hexadecimal digits (either case) into count/2 bytes; false for
// anything else.
bool HexToBytes(LPCWSTR text, int count, BYTE* out);
std::u16string BytesToHex(const BYTE* data, int length);
// The run of `bits` bits from the 1-based position `first` as '1'/'0' characters (most
// significant bit of each byte first); false when the run leaves the block.
bool BitsToText(const BYTE* data, int length, int first, int bits, std::u16string& out);
// The reverse into `out` from the 1-based position `first`: '0' clears a bit, any other sets it.
bool TextToBits(const std::u16string& text, BYTE* out, int length, int first);

bool ReadScanCode(LPCWSTR file, LPCWSTR section, LPCWSTR key, DWORD& value);
int MapEnvironmentCode(int code);  // -1 for an unknown code
int MapScanCode(DWORD code);       // -1 for an unknown code

// The old client's file of an installation folder (user application data); 1 when it exists.
int ReadOldEnvirConf(LPCWSTR installFolder, int& type, int& scan);
// The current file; 1 when it had a "ScanOpt".
int ReadCurrentEnvirConf(int& type, int& scan);
