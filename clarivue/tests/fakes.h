// What the tests' fakes of host objects share: the slots the plugin never calls.
#pragma once

#include "clarivue/clarivue.h"

namespace clarivue::testing {

// The site's host-only methods.
template <class Base>
class SiteStubs : public Base {
public:
    using Base::Base;
    HRESULT HostMethod1() override { return E_NOTIMPL; }
    HRESULT HostMethod2() override { return E_NOTIMPL; }
    HRESULT HostMethod3() override { return E_NOTIMPL; }
    HRESULT HostMethod4() override { return E_NOTIMPL; }
    HRESULT HostMethod5() override { return E_NOTIMPL; }
    HRESULT HostMethod6() override { return E_NOTIMPL; }
    HRESULT HostMethod7() override { return E_NOTIMPL; }
    HRESULT HostMethod8() override { return E_NOTIMPL; }
};

// The dispatch slots of a dispatch-based interface.
template <class Base>
class DispatchStubs : public Base {
public:
    using Base::Base;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

}  // namespace clarivue::testing
