// CZvCommPack: the byte packer of blocks and commands that travel to peers. Words and double
// words are written little-endian, or in network byte order (big-endian) when their
// byte-order argument is 1.
#pragma once

#include <vector>

#include "tessel/zvdata.h"

class CZvCommPack {
public:
    static constexpr int kLittleEndian = 0;
    static constexpr int kNetworkOrder = 1;

    void AddByte(BYTE value);
    void AddWord(WORD value, int byteOrder = kLittleEndian);
    void AddDWord(DWORD value, int byteOrder = kLittleEndian);
    // size bytes of data; nothing for a null data.
    void AddData(const void* data, DWORD size);

    const BYTE* GetData() const { return bytes_.data(); }
    DWORD GetSize() const { return static_cast<DWORD>(bytes_.size()); }
    // A new buffer with the packed bytes, one reference for the caller.
    HRESULT GetBuffer(IZvBuffer** buffer) const;

private:
    std::vector<BYTE> bytes_;
};
