/*
 * Checks how the plugin's host site is stored, handed out and used by the helper functions.
 * StoreSite sets the current site and takes no reference, so the caller must keep the object
 * alive, while GetSite gives each reader a reference of its own to release. The first test runs
 * the helpers with no site stored. The second swaps sites, follows the reference counts and clears
 * the site while another thread reads it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fakes.h"
#include "site.h"
#include "tessel/zvcom.h"
#include "tessel/zvstringbundle.h"
#include "testing/temp_root.h"

namespace {

using clarivue::testing::DispatchStubs;
using clarivue::testing::SiteStubs;

using namespace clarivue;

// A site that answers the name and the listener table; counts its references.
class FakeSite final : public SiteStubs<CZvComObject<IPluginSite>> {
public:
    explicit FakeSite(const char16_t* name) : name_(name) {}
    HRESULT CreateObject(REFGUID, REFIID, void**) override { return E_FAIL; }
    HRESULT GetService(REFGUID, void**) override { return S_OK; }
    HRESULT EnumListeners(REFIID, IPluginListenerTable**) override { return E_FAIL; }
    HRESULT RegisterService(REFIID, REFGUID, IZvData*, IUnknown*) override { return S_OK; }
    HRESULT UnregisterService(REFIID, IUnknown*) override { return S_OK; }
    HRESULT Fire(REFGUID, REFGUID, LPCWSTR, IZvData*) override { return E_FAIL; }
    HRESULT GetPluginPath(BSTR* name) override
    {
        *name = SysAllocString(name_);
        return S_OK;
    }
    // Release returns the count left after it, so the pair reports the current count and leaves it
    // unchanged: an object held once goes 1, 2, 1 and answers 1.
    ULONG Count()
    {
        AddRef();
        return Release();
    }

private:
    void* CastTo(REFIID iid) override { return iid == IID_IPluginSite ? static_cast<IPluginSite*>(this) : nullptr; }
    const char16_t* name_;
};

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

TEST(Site, HelpersFailQuietlyWithoutASite)
{
    vemi::testing::TempRoot root;
    StoreSite(nullptr);
    // A made-up address that is compared and not dereferenced; it shows whether GetSite writes its
    // out pointer when it has nothing to give.
    auto* sentinel = reinterpret_cast<IPluginSite*>(0x1234);
    IPluginSite* out = sentinel;
    EXPECT_EQ(GetSite(&out), 0);
    EXPECT_EQ(out, sentinel) << "untouched";
    void* object = nullptr;
    EXPECT_FALSE(SiteGetService(IID_IEventService, &object));
    EXPECT_FALSE(SiteRegisterService(IID_IClarivueMgrEvents, GUID_NULL, nullptr, nullptr));
    EXPECT_TRUE(CollectListeners(IID_IFrameListener).empty());
    EXPECT_EQ(Text(MakeWispPath()), u"wisp:");
    EXPECT_EQ(Text(MakeResPath()), u"res:");
    // The string does exist under [Clarivue]. The lookup below still comes back empty because the
    // section name is taken from the site's plugin path.
    root.WriteFile(ZvStringBundle::kDefaultFile, "[Clarivue]\r\nHD_Title_Hint=HD\r\n");
    EXPECT_EQ(Text(LoadPluginString(u"HD_Title_Hint")), u"") << "looked up as \":HD_Title_Hint\"";
}

TEST(Site, LastSiteWinsAndEachReaderHoldsItsOwnReference)
{
    vemi::testing::TempRoot root;
    root.WriteFile(ZvStringBundle::kDefaultFile, "[Clarivue]\r\nHD_Title_Hint=HD video\r\n");
    auto* first = new FakeSite(u"Other");
    auto* second = new FakeSite(u"Clarivue");
    StoreSite(first);
    StoreSite(second);
    // A count of 1 for the replaced site and for the current one shows that StoreSite neither adds
    // a reference nor drops one.
    EXPECT_EQ(first->Count(), 1u);
    EXPECT_EQ(second->Count(), 1u);
    IPluginSite* out = nullptr;
    ASSERT_EQ(GetSite(&out), 1);
    EXPECT_EQ(out, second);
    EXPECT_EQ(second->Count(), 2u);
    out->Release();
    EXPECT_EQ(Text(LoadPluginString(u"HD_Title_Hint")), u"HD video");
    EXPECT_TRUE(SiteRegisterService(IID_IClarivueMgrEvents, GUID_NULL, nullptr, nullptr));
    EXPECT_FALSE(SiteFire(GUID_NULL, GUID_NULL, u"", nullptr)) << "the operation's failure";
    EXPECT_EQ(second->Count(), 1u) << "helpers give their reference back";

    // Readers on workers while the site is cleared: each either has it or has nothing.
    std::thread reader([&] {
        for (int i = 0; i < 1000; ++i) {
            IPluginSite* site = nullptr;
            if (GetSite(&site) == 1) site->Release();
        }
    });
    StoreSite(nullptr);
    reader.join();
    // A count back at 1 means every successful GetSite in the worker was matched by its Release;
    // the creation references are then dropped by hand.
    EXPECT_EQ(second->Count(), 1u);
    first->Release();
    second->Release();
}

}  // namespace
