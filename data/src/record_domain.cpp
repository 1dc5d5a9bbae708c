// The record codecs over a domain's row buffer.
#include "data/record_codec.h"
#include "strata/btree_domain.h"

namespace Stowa::DbDomain {
namespace {

// Into the domain's row buffer, taken with room for exactly this record.
template <class T>
int EncodeIntoDomain(CBtreeDomain& domain, const T& value)
{
    const int length = EncodedLength(value);
    if (length == 0) return 0;
    unsigned char* buffer = domain.GetBuffer(length);
    return buffer == nullptr ? 0 : EncodeTo(value, buffer);
}

}  // namespace

template <>
int Codec<tagTaskRecord>(CBtreeDomain& domain, const tagTaskRecord& record)
{
    return EncodeIntoDomain(domain, record);
}

template <>
int Codec<_DENTRY>(CBtreeDomain& domain, const _DENTRY& entry)
{
    return EncodeIntoDomain(domain, entry);
}

}  // namespace Stowa::DbDomain
