#include <string_view>

#include "tessel/zvstring.h"

namespace {
std::u16string_view View(BSTR text) { return {text, SysStringLen(text)}; }
}  // namespace

CZvStringW::CZvStringW(const CZvBSTR& text)
    : Base(static_cast<const WCHAR*>(text), static_cast<int>(SysStringLen(text)))
{
}

CZvBSTR::CZvBSTR(const WCHAR* text) : m_bstr(SysAllocString(text)) {}

CZvBSTR::CZvBSTR(const CZvStringW& text)
    : m_bstr(SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength())))
{
}

CZvBSTR::~CZvBSTR() { SysFreeString(m_bstr); }

CZvBSTR& CZvBSTR::operator=(const WCHAR* text)
{
    // The copy is made before the old BSTR goes, so a text taken from it stays valid.
    const BSTR copy = SysAllocString(text);
    SysFreeString(m_bstr);
    m_bstr = copy;
    return *this;
}

bool CZvBSTR::operator==(const WCHAR* text) const
{
    return View(m_bstr) == (text == nullptr ? std::u16string_view() : std::u16string_view(text));
}

BSTR* CZvBSTR::operator&()
{
    SysFreeString(m_bstr);
    m_bstr = nullptr;
    return &m_bstr;
}

HRESULT CZvBSTR::CopyTo(WCHAR** copy) const
{
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    if (m_bstr == nullptr) return S_OK;
    *copy = SysAllocStringLen(m_bstr, SysStringLen(m_bstr));
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
}

bool CZvBSTR::IsEmpty() const { return SysStringLen(m_bstr) == 0; }
