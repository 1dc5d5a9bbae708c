#include "tessel/zvcommpack.h"

void CZvCommPack::AddByte(BYTE value) { bytes_.push_back(value); }

void CZvCommPack::AddWord(WORD value, int byteOrder)
{
    const BYTE lo = static_cast<BYTE>(value), hi = static_cast<BYTE>(value >> 8);
    if (byteOrder == kNetworkOrder) {
        bytes_.insert(bytes_.end(), {hi, lo});
    } else {
        bytes_.insert(bytes_.end(), {lo, hi});
    }
}

void CZvCommPack::AddDWord(DWORD value, int byteOrder)
{
    if (byteOrder == kNetworkOrder) {
        AddWord(static_cast<WORD>(value >> 16), byteOrder);
        AddWord(static_cast<WORD>(value), byteOrder);
    } else {
        AddWord(static_cast<WORD>(value), byteOrder);
        AddWord(static_cast<WORD>(value >> 16), byteOrder);
    }
}

void CZvCommPack::AddData(const void* data, DWORD size)
{
    if (data == nullptr) return;
    const auto* bytes = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

HRESULT CZvCommPack::GetBuffer(IZvBuffer** buffer) const { return ZvCreateBuffer(GetData(), GetSize(), buffer); }
