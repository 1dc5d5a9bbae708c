// The members of CZvStringT, instantiated for the wide and the narrow string.
#include "tessel/zvstring.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pal/error.h"
#include "pal/sync.h"
#include "pal/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void ZvStringThrow() { RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

namespace {

#if defined(__SSE2__)
// The bytes of the 16-byte block that are 0 units, as bits.
__attribute__((no_sanitize("address", "thread"))) unsigned ZeroUnits(const __m128i* block)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), _mm_setzero_si128())));
}
#endif

}  // namespace

// From aligned loads of 16 bytes, four at a time once aligned to 64: an aligned load never
// crosses into the next page, so the bytes it reads past the terminator are mapped, though
// they are no part of the text (hence no sanitizer checks here).
__attribute__((no_sanitize("address", "thread"))) std::size_t ZvWideLength(const WCHAR* text)
{
    // Short texts, the most common, end before a scan would have started.
    for (std::size_t i = 0; i < 12; ++i)
        if (text[i] == 0) return i;
    text += 12;
    const auto address = reinterpret_cast<std::uintptr_t>(text);
#if defined(__SSE2__)
    if ((address & 1) == 0) {
        const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
        // The units in front of the text, in the first block, are no part of it.
        unsigned zeros = ZeroUnits(block) & (0xFFFFu << (address & 15));
        while (zeros == 0 && (reinterpret_cast<std::uintptr_t>(block + 1) & 63) != 0)
            zeros = ZeroUnits(++block);
        if (zeros == 0) {
            ++block;
            const __m128i zero = _mm_setzero_si128();
            for (;; block += 4) {
                const __m128i any = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(block), zero),
                                 _mm_cmpeq_epi16(_mm_load_si128(block + 1), zero)),
                    _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(block + 2), zero),
                                 _mm_cmpeq_epi16(_mm_load_si128(block + 3), zero)));
                if (_mm_movemask_epi8(any) != 0) break;
            }
            while ((zeros = ZeroUnits(block)) == 0)
                ++block;
        }
        const auto end = reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(__builtin_ctz(zeros));
        return 12 + (end - address) / sizeof(WCHAR);
    }
#endif
    const WCHAR* p = text;
    while (*p != 0)
        ++p;
    return 12 + static_cast<std::size_t>(p - text);
}

namespace {

int CheckedSum(int a, int b)
{
    if (a > INT_MAX - b) ZvStringThrow();
    return a + b;
}

// The white space that TrimRight and Trim remove. It is decided on the character itself,
// never through the ANSI code page, so that the result does not depend on the machine.
template <class Ch>
bool IsTrimSpace(Ch ch)
{
    if (ch == ' ' || (ch >= '\t' && ch <= '\r')) return true;
    if constexpr (sizeof(Ch) == sizeof(WCHAR)) return ch == u'\x3000';
    return false;
}

// One step of the text: a wide character keeps its combining marks.
template <class Ch>
const Ch* NextStep(const Ch* p)
{
    if constexpr (sizeof(Ch) == sizeof(WCHAR))
        return CharNextW(p);
    else
        return *p == 0 ? p : p + 1;
}

template <class Ch>
Ch ToUpperUnit(Ch ch)
{
    if constexpr (sizeof(Ch) == sizeof(WCHAR))
        return pal::ToUpper(ch);
    else
        return ch >= 'a' && ch <= 'z' ? static_cast<Ch>(ch - 'a' + 'A') : ch;
}

template <class Ch>
Ch ToLowerUnit(Ch ch)
{
    if constexpr (sizeof(Ch) == sizeof(WCHAR))
        return pal::ToLower(ch);
    else
        return ch >= 'A' && ch <= 'Z' ? static_cast<Ch>(ch - 'A' + 'a') : ch;
}

}  // namespace

template <class Ch, class S>
CZvStringT<Ch, S>::CZvStringT(const Ch* text) : CZvStringT(text, UnitCount(text))
{
}

template <class Ch, class S>
CZvStringT<Ch, S>::CZvStringT(const Ch* chars, int count)
{
    if (chars == nullptr && count != 0) ZvStringThrow();
    CZvStringData* data = GetZvStringMgr()->Allocate(count, sizeof(Ch));
    if (data == nullptr) ZvStringThrow();
    Attach(data);
    if (count > 0) std::memcpy(m_pszData, chars, static_cast<std::size_t>(count) * sizeof(Ch));
    SetLength(count);
}

template <class Ch, class S>
CZvStringT<Ch, S>::CZvStringT(Ch* text) : CZvStringT()
{
    *this = static_cast<const Ch*>(text);
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::operator=(const CZvStringT& other)
{
    other.TakeBack();
    FreePending();
    CZvStringData* old = GetData();
    CZvStringData* data = other.GetData();
    if (data != old) {
        AddRef(data);
        Attach(data);
        Release(old);
    }
    return Self();
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::operator=(const Ch* text)
{
    FreePending();
    SetString(text, UnitCount(text));
    return Self();
}

template <class Ch, class S>
void CZvStringT<Ch, S>::FreePending()
{
    CZvStringData* data = GetData();
    if (data->pendingBstr == nullptr) return;
    SysFreeString(data->pendingBstr);
    data->pendingBstr = nullptr;
}

template <class Ch, class S>
void CZvStringT<Ch, S>::TakeBackSlow() const
{
    if constexpr (sizeof(Ch) == sizeof(WCHAR)) {
        CZvStringData* data = GetData();
        const BSTR bstr = data->pendingBstr;
        data->pendingBstr = nullptr;
        // The pending BSTR lives outside the block, so SetString copies it.
        const_cast<CZvStringT*>(this)->SetString(bstr, static_cast<int>(SysStringLen(bstr)));
        SysFreeString(bstr);
    }
}

template <class Ch, class S>
void CZvStringT<Ch, S>::PrepareWriteSlow(int n)
{
    const bool shared = IsShared();
    const int capacity = Capacity();
    const int length = GetLength();
    if (n < length) n = length;
    if (shared) {
        Fork(n);
        return;
    }
    // Geometric growth up to 1024 characters, then steps of 1024.
    long long grown = capacity > 1024 ? capacity + 1024LL : capacity * 2LL;
    if (grown < n) grown = n;
    if (grown > INT_MAX) grown = INT_MAX;
    if (grown <= capacity) ZvStringThrow();
    CZvStringData* data = GetZvStringMgr()->Reallocate(GetData(), static_cast<int>(grown), sizeof(Ch));
    if (data == nullptr) ZvStringThrow();
    Attach(data);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::Fork(int n)
{
    CZvStringData* old = GetData();
    CZvStringData* data = GetZvStringMgr()->Allocate(n, sizeof(Ch));
    if (data == nullptr) ZvStringThrow();
    const int length = old->lengthBytes / static_cast<int>(sizeof(Ch));
    const int kept = length < n ? length : n;
    std::memcpy(data->Chars(), old->Chars(), (static_cast<std::size_t>(kept) + 1) * sizeof(Ch));
    data->lengthBytes = kept * static_cast<int>(sizeof(Ch));
    Attach(data);
    Release(old);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::SetLength(int n)
{
    if (n < 0 || n > Capacity()) ZvStringThrow();
    GetData()->lengthBytes = n * static_cast<int>(sizeof(Ch));
    m_pszData[n] = 0;
}

template <class Ch, class S>
bool CZvStringT<Ch, S>::InOwnBlock(const Ch* chars) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(chars);
    const auto start = reinterpret_cast<std::uintptr_t>(m_pszData);
    return address >= start && address <= start + static_cast<std::uintptr_t>(Capacity()) * sizeof(Ch);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::StoreSlow(int at, const Ch* chars, int count)
{
    const int length = CheckedSum(at, count);
    // A source inside this block would be freed or left behind when PrepareWrite forks or
    // moves the block: a reference of its own keeps it in place until it has been copied, and
    // makes PrepareWrite fork.
    CZvStringData* pinned = nullptr;
    if (InOwnBlock(chars) && (IsShared() || Capacity() < length)) {
        pinned = GetData();
        AddRef(pinned);
    }
    PrepareWrite(length);
    MoveUnits(m_pszData + at, chars, static_cast<std::size_t>(count) * sizeof(Ch));
    SetLength(length);
    if (pinned != nullptr) Release(pinned);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::SetString(const Ch* chars, int count)
{
    TakeBack();
    if (count == 0) {
        Empty();
        return;
    }
    if (chars == nullptr || count < 0) ZvStringThrow();
    Store(0, chars, count);
}

template <class Ch, class S>
int CZvStringT<Ch, S>::GetByteLength() const
{
    TakeBack();
    return GetData()->lengthBytes;
}

template <class Ch, class S>
Ch CZvStringT<Ch, S>::GetAt(int index) const
{
    if (index < 0 || index > GetLength()) ZvStringThrow();
    return m_pszData[index];
}

template <class Ch, class S>
Ch* CZvStringT<Ch, S>::GetBuffer(int n)
{
    TakeBack();
    PrepareWrite(n);
    return m_pszData;
}

template <class Ch, class S>
void CZvStringT<Ch, S>::Empty()
{
    TakeBack();
    if (GetLength() == 0) return;
    CZvStringData* old = GetData();
    m_pszData = NilChars();
    Release(old);
}

template <class Ch, class S>
bool CZvStringT<Ch, S>::GrowForFormat(pal::FormatBuffer<Ch>& buffer, std::size_t more)
{
    auto* self = static_cast<CZvStringT*>(buffer.context);
    const auto used = static_cast<std::size_t>(buffer.end - buffer.begin);
    if (more > static_cast<std::size_t>(INT_MAX) - used) ZvStringThrow();
    // The units written so far lie behind the length: a move of the private block keeps them
    // (the pool and the heap copy the whole block), and a shared block is forked before the
    // first unit is written, as its room starts at none.
    self->PrepareWrite(static_cast<int>(used + more));
    buffer.begin = self->m_pszData;
    buffer.end = buffer.begin + used;
    buffer.limit = buffer.begin + self->Capacity();
    return true;
}

template <class Ch, class S>
void CZvStringT<Ch, S>::FormatAt(int at, const Ch* format, pal::FormatArgs args)
{
    if (format == nullptr) ZvStringThrow();
    for (const pal::FormatArg& a : args) {
        const Ch* text = nullptr;
        if constexpr (sizeof(Ch) == sizeof(WCHAR)) {
            if (a.kind() == pal::FormatArg::Kind::WideText) text = a.wide();
        } else {
            if (a.kind() == pal::FormatArg::Kind::NarrowText) text = a.narrow();
        }
        if (text != nullptr && InOwnBlock(text)) {
            // This string's own text is an argument: formatted apart first, so that it is read
            // before the block is written, forked or moved; into the thread's own buffer, which
            // keeps its room from call to call.
            __attribute__((tls_model("initial-exec"))) thread_local std::basic_string<Ch> apart;
            apart.clear();
            const int length = pal::FormatAppend(apart, format, args);
            if (length >= 0) Store(at, apart.data(), length);
            return;
        }
    }
    // Else straight into the block at `at`: a shared block has no room, so the first write
    // forks it; the formatter rejects a mismatched format before it writes anything.
    Ch* const limit = IsShared() ? m_pszData + at : m_pszData + Capacity();
    pal::FormatBuffer<Ch> buffer{m_pszData, m_pszData + at, limit, GrowForFormat, this};
    const int length = pal::FormatInto(buffer, format, args);
    if (length < 0) return;
    // An empty text was never written, so the block may still be shared.
    PrepareWrite(at + length);
    SetLength(at + length);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::FormatV(const Ch* format, pal::FormatArgs args)
{
    TakeBack();
    FormatAt(0, format, args);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::AppendFormatV(const Ch* format, pal::FormatArgs args)
{
    FormatAt(GetLength(), format, args);
}

template <class Ch, class S>
void CZvStringT<Ch, S>::Append(const S& other)
{
    TakeBack();
    const int count = other.GetLength();
    if (count > 0) Store(Length(), other.GetString(), count);
}

template <class Ch, class S>
S CZvStringT<Ch, S>::Left(int count) const
{
    const int length = GetLength();
    if (count < 0) count = 0;
    if (count >= length) return static_cast<const S&>(*this);
    return S(m_pszData, count);
}

template <class Ch, class S>
S CZvStringT<Ch, S>::Mid(int first, int count) const
{
    const int length = GetLength();
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (count > INT_MAX - first) count = INT_MAX - first;
    if (first > length) return S();
    if (count > length - first) count = length - first;
    if (first == 0 && count == length) return static_cast<const S&>(*this);
    return S(m_pszData + first, count);
}

template <class Ch, class S>
int CZvStringT<Ch, S>::Find(const Ch* part, int start) const
{
    const int length = GetLength();
    if (part == nullptr || start > length) return -1;
    if (start < 0) start = 0;
    const std::basic_string_view<Ch> text(m_pszData, static_cast<std::size_t>(length));
    const std::size_t found = text.find(part, static_cast<std::size_t>(start));
    return found == std::basic_string_view<Ch>::npos ? -1 : static_cast<int>(found);
}

template <class Ch, class S>
int CZvStringT<Ch, S>::ReverseFind(Ch ch) const
{
    TakeBack();
    const Ch* last = nullptr;
    const Ch* p = m_pszData;
    for (;; ++p) {
        if (*p == ch) last = p;
        if (*p == 0) break;
    }
    return last == nullptr ? -1 : static_cast<int>(last - m_pszData);
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::MapUnits(Ch (*map)(Ch))
{
    const int length = GetLength();
    PrepareWrite(length);
    for (int i = 0; i < length; ++i)
        m_pszData[i] = map(m_pszData[i]);
    return Self();
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::MakeLower()
{
    return MapUnits(ToLowerUnit<Ch>);
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::MakeUpper()
{
    return MapUnits(ToUpperUnit<Ch>);
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::TrimRight()
{
    TakeBack();
    const Ch* runStart = nullptr;
    for (const Ch* p = m_pszData; *p != 0; p = NextStep(p)) {
        if (IsTrimSpace(*p)) {
            if (runStart == nullptr) runStart = p;
        } else {
            runStart = nullptr;
        }
    }
    if (runStart != nullptr) {
        const int cut = static_cast<int>(runStart - m_pszData);
        PrepareWrite(cut);
        SetLength(cut);
    }
    return Self();
}

template <class Ch, class S>
S& CZvStringT<Ch, S>::Trim()
{
    TrimRight();
    const Ch* p = m_pszData;
    while (IsTrimSpace(*p))
        p = NextStep(p);
    const int skipped = static_cast<int>(p - m_pszData);
    if (skipped > 0) {
        const int length = GetLength() - skipped;
        PrepareWrite(GetLength());
        std::memmove(m_pszData, m_pszData + skipped, static_cast<std::size_t>(length) * sizeof(Ch));
        SetLength(length);
    }
    return Self();
}

template <class Ch, class S>
int CZvStringT<Ch, S>::Remove(Ch ch)
{
    const int length = GetLength();
    PrepareWrite(length);
    Ch* out = m_pszData;
    const Ch* p = m_pszData;
    // The whole length, past any 0 unit inside the text, so that the terminator stays last.
    const Ch* const end = m_pszData + length;
    while (p < end) {
        const Ch* next = *p == 0 ? p + 1 : NextStep(p);
        if (*p != ch) {
            std::memmove(out, p, static_cast<std::size_t>(next - p) * sizeof(Ch));
            out += next - p;
        }
        p = next;
    }
    const int removed = static_cast<int>(end - out);
    SetLength(length - removed);
    return removed;
}

template <class Ch, class S>
S CZvStringT<Ch, S>::Concat(const Ch* a, int countA, const Ch* b, int countB)
{
    S result;
    CZvStringT& r = result;
    const int length = CheckedSum(countA, countB);
    r.PrepareWrite(length);
    // A null text (count 0) is never a source: memcpy from null is undefined even for 0 bytes.
    if (countA > 0) std::memcpy(r.m_pszData, a, static_cast<std::size_t>(countA) * sizeof(Ch));
    if (countB > 0) std::memcpy(r.m_pszData + countA, b, static_cast<std::size_t>(countB) * sizeof(Ch));
    r.SetLength(length);
    return result;
}

template class CZvStringT<WCHAR, CZvStringW>;
template class CZvStringT<char, CZvStringA>;

// The wide string's own members.

CZvStringW::CZvStringW(WCHAR ch, int count)
{
    if (count <= 0) return;
    WCHAR* chars = GetBuffer(count);
    for (int i = 0; i < count; ++i)
        chars[i] = ch;
    SetLength(count);
}

BSTR CZvStringW::GetBSTR() const
{
    TakeBack();
    auto* self = const_cast<CZvStringW*>(this);
    // The pending BSTR is recorded in the header, which must not be one that other strings
    // (or every empty string, for the nil data) would take it back from.
    if (IsShared()) self->Fork(GetLength());
    const BSTR bstr = SysAllocStringLen(GetString(), static_cast<UINT>(GetLength()));
    if (bstr == nullptr) ZvStringThrow();
    GetData()->pendingBstr = bstr;
    return bstr;
}

CZvStringW operator+(const CZvStringW& a, const CZvStringW& b)
{
    const int countA = a.GetLength();
    const int countB = b.GetLength();
    return CZvStringW::Concat(a.GetString(), countA, b.GetString(), countB);
}

CZvStringW operator+(const CZvStringW& a, const WCHAR* b)
{
    const int countA = a.GetLength();
    return CZvStringW::Concat(a.GetString(), countA, b, CZvStringW::UnitCount(b));
}

CZvStringW operator+(const WCHAR* a, const CZvStringW& b)
{
    const int countB = b.GetLength();
    return CZvStringW::Concat(a, CZvStringW::UnitCount(a), b.GetString(), countB);
}

namespace {
std::u16string_view View(const CZvStringW& text)
{
    const int length = text.GetLength();
    return {text.GetString(), static_cast<std::size_t>(length)};
}
}  // namespace

bool operator==(const CZvStringW& a, const CZvStringW& b) { return View(a) == View(b); }
bool operator!=(const CZvStringW& a, const CZvStringW& b) { return View(a) != View(b); }
bool operator==(const CZvStringW& a, const WCHAR* b)
{
    return View(a) == (b == nullptr ? std::u16string_view() : std::u16string_view(b));
}
bool operator<(const CZvStringW& a, const CZvStringW& b) { return View(a) < View(b); }
bool operator>(const CZvStringW& a, const CZvStringW& b) { return View(a) > View(b); }
