/*
 * Checks creating a COM object straight from a library file, and COM aggregation through
 * CZvComObject. The first test follows the library's lifetime: it stays loaded while an object
 * lives and goes at the next CoFreeUnusedLibraries after the release. The second builds an Outer
 * around an Aggregated object and checks that both share one identity and one reference count.
 */
#include <gtest/gtest.h>

#include "pal/windows.h"
#include "tessel/zvcom.h"
#include "testing/temp_root.h"

namespace {

constexpr CLSID kCounterClass = pal::MakeGuid("6B1F3C2A-0D4E-4F7A-9C11-2B3A4D5E6F70");
constexpr char16_t kPath[] = u"C:\\Program Files\\Plug\\Counter.dll";

TEST(ObjectFromFile, CreatesWithoutTheRegistryAndUnloadsWhenUnused)
{
    vemi::testing::TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_com_server.so"), kPath);
    IUnknown* object = nullptr;
    ASSERT_EQ(ZvCreateObjectFromFile(kPath, kCounterClass, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleW(kPath), nullptr) << "an object is alive";
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(kPath), nullptr);

    // A non-null start value shows that the failing call clears the out parameter.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(ZvCreateObjectFromFile(u"C:\\Missing.dll", kCounterClass, IID_IUnknown, &none), CO_E_DLLNOTFOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ZvCreateObjectFromFile(kPath, GUID_NULL, IID_IUnknown, &none), CLASS_E_CLASSNOTAVAILABLE);
    CoFreeUnusedLibraries();
}

// An aggregated object answers through its outer object and lives by the outer's reference.
class Aggregated final : public CZvComObject<IClassFactory> {
public:
    using CZvComObject::CZvComObject;
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    void* CastTo(REFIID iid) override { return iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr; }
};

class Outer final : public CZvComObject<IProvideClassInfo> {
public:
    // The inner object gets this as its outer; inner_ is its non-delegating IUnknown, whose
    // references count for the inner object itself.
    Outer() : inner_((new Aggregated(this))->NonDelegating()) {}
    // Ends the inner object through its own count; a Release through its IClassFactory would count
    // against the outer.
    ~Outer() override { inner_->Release(); }
    HRESULT GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }

private:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
        void* found = nullptr;
        // The inner object's interfaces; its QueryInterface added a reference to us.
        if (SUCCEEDED(inner_->QueryInterface(iid, &found))) {
            // Drops that extra reference, since the QueryInterface that called CastTo counts the
            // returned pointer itself. Without this the count in the test below would end one too
            // high.
            Release();
            return found;
        }
        return nullptr;
    }
    IUnknown* inner_;
};

TEST(ComObject, AggregatedObjectSharesTheOuterIdentity)
{
    Outer* outer = new Outer;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* fromInner = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromInner)), S_OK);
    EXPECT_EQ(fromInner, outer->Identity()) << "one identity";
    IProvideClassInfo* back = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&back)), S_OK);
    back->Release();
    fromInner->Release();
    // The count was 1 from new, then 4 with factory, fromInner and back; two releases and this one
    // leave 1.
    EXPECT_EQ(factory->Release(), 1u) << "the inner's references are the outer's";
    EXPECT_EQ(outer->Release(), 0u);
}

}  // namespace
