#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chathost/chathost.h"
#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using namespace clarivue;
using vemi::testing::TempRoot;

constexpr char16_t kModule[] = u"C:\\Program Files\\Morvale\\Vemi2011\\Plugin\\Com.Morvale.Clarivue\\Clarivue.dll";

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Every key and value under HKEY_CLASSES_ROOT as "key|value name|data" lines (a key without
// values as "key"), sorted.
void Dump(const std::u16string& path, std::vector<std::string>& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    bool anyValue = false;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        BYTE data[1024];
        DWORD nameLength = 256, size = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        anyValue = true;
        EXPECT_EQ(type, REG_SZ);
        std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        out.push_back(Narrow(path) + "|" + Narrow(std::u16string(name, nameLength)) + "|" + Narrow(text));
    }
    if (!anyValue && !path.empty()) out.push_back(Narrow(path));
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        Dump(path.empty() ? std::u16string(name, length) : path + u"\\" + std::u16string(name, length), out);
    }
    RegCloseKey(key);
}

std::vector<std::string> ClassesRoot()
{
    std::vector<std::string> lines;
    Dump(u"", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Registered {
    const char* clsid;
    const char* progId;
    const char* versioned;
    const char* friendly;
};
// Written out from the class table; the two versioned ProgIDs that would pass 39 characters
// keep 37 characters of the ProgID before ".1".
const Registered kRegistered[] = {
    {"{4D346823-9B31-4166-9BB7-9E2B64979489}", "CZvAVTunerWin.CZvAVTunerWin", "CZvAVTunerWin.CZvAVTunerWin.1",
     "CZvAVTunerWin Object"},
    {"{B8AFC191-5D56-423A-B72D-863F70E430B9}", "CZvClarivueFrame.CZvClarivueFrame",
     "CZvClarivueFrame.CZvClarivueFrame.1", "CZvClarivueFrame Object"},
    {"{60674AA6-931A-4694-AFD8-695D76F862BD}", "CZvClarivueFrameMgr.CZvClarivueFrameMgr",
     "CZvClarivueFrameMgr.CZvClarivueFrameM.1", "CZvClarivueFrameMgr Object"},
    {"{9916E46F-FBEC-4064-A3B2-3A55043B56C3}", "CZvClarivueMgr.CZvClarivueMgr", "CZvClarivueMgr.CZvClarivueMgr.1",
     "CZvClarivueMgr Object"},
    {"{55508DC6-6083-4154-A5F6-1B7A8BA873E3}", "CZvProfileMgr.CZvProfileMgr", "CZvProfileMgr.CZvProfileMgr.1",
     "CZvProfileMgr Object"},
    {"{0B9EA821-FB9E-44CF-A102-B17C11454021}", "CZvVideoChannel.CZvVideoChannel", "CZvVideoChannel.CZvVideoChannel.1",
     "CZvVideoChannel Object"},
    {"{FDB56427-7045-49A7-A1B9-4570DF64B389}", "CZvVideoInstance.CZvVideoInstance",
     "CZvVideoInstance.CZvVideoInstance.1", "CZvVideoInstance Object"},
    {"{A433296C-1033-464F-AE72-C804EF1C0963}", "CClarivueEntry.CClarivueEntry", "CClarivueEntry.CClarivueEntry.1",
     "CClarivueEntry Object"},
    {"{A1E054AA-29AD-4DAC-AA1F-9111B8183BFA}", "CZvClarivueStatistics.CZvClarivueStatis",
     "CZvClarivueStatistics.CZvClarivueStat.1", "CZvClarivueStatistics Object"},
};

class Module : public ::testing::Test {
protected:
    void SetUp() override { root_.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule); }
    HRESULT Call(const char* entry)
    {
        HMODULE module = LoadLibraryW(kModule);
        if (module == nullptr) return E_FAIL;
        auto function = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, entry));
        const HRESULT hr = function != nullptr ? function() : E_FAIL;
        FreeLibrary(module);
        return hr;
    }
    TempRoot root_;
};

TEST_F(Module, RegistrationWritesExactlyTheClassTableAndUnregistrationRemovesIt)
{
    const std::string module = "{82915B5B-C34E-4272-991D-FCB50BBAD784}";
    std::vector<std::string> expected = {"AppID\\" + module + "||Clarivue", "AppID\\Clarivue.DLL|AppID|" + module};
    for (const Registered& r : kRegistered) {
        const std::string key = std::string("CLSID\\") + r.clsid;
        for (std::string line : {
                 std::string(r.versioned) + "||" + r.friendly,
                 std::string(r.versioned) + "\\CLSID||" + r.clsid,
                 std::string(r.progId) + "||" + r.friendly,
                 std::string(r.progId) + "\\CLSID||" + r.clsid,
                 std::string(r.progId) + "\\CurVer||" + r.versioned,
                 key + "||" + r.friendly,
                 key + "|AppID|" + module,
                 key + "\\ProgID||" + r.versioned,
                 key + "\\VersionIndependentProgID||" + r.progId,
                 key + "\\Programmable",
                 key + "\\InprocServer32||" + Narrow(kModule),
                 key + "\\InprocServer32|ThreadingModel|apartment",
                 key + "\\TypeLib||" + module,
             })
            expected.push_back(line);
        EXPECT_LE(std::string(r.versioned).size(), 39u);
        EXPECT_LE(std::string(r.progId).size(), 39u);
    }
    expected.push_back("CLSID");
    expected.push_back("AppID");
    std::sort(expected.begin(), expected.end());

    const LCID before = GetThreadLocale();
    SetThreadLocale(1033);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    EXPECT_EQ(GetThreadLocale(), 1033u) << "the caller's locale comes back";
    EXPECT_EQ(ClassesRoot(), expected);
    SetThreadLocale(before);

    ASSERT_EQ(Call("DllRegisterServer"), S_OK) << "again: the same keys";
    EXPECT_EQ(ClassesRoot(), expected);
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_EQ(ClassesRoot(), (std::vector<std::string>{"AppID", "CLSID"}));
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK) << "nothing left to remove is no failure";
}

TEST_F(Module, RegistrationWithoutAdministratorRightsFailsWithTheRegistryError)
{
    root_.SetProfile(u"System", u"Administrator", u"0");
    EXPECT_EQ(Call("DllRegisterServer"), E_ACCESSDENIED);
    root_.SetProfile(u"System", u"Administrator", u"1");
    EXPECT_EQ(ClassesRoot(), std::vector<std::string>{});
}

const std::pair<CLSID, IID> kMainInterfaces[] = {
    {CLSID_CZvAVTunerWin, IID_IZvAVTunerWin},
    {CLSID_CZvClarivueFrame, IID_IZvClarivueFrame},
    {CLSID_CZvClarivueFrameMgr, IID_IZvClarivueFrameMgr},
    {CLSID_CZvClarivueMgr, IID_IZvClarivueMgr},
    {CLSID_CZvProfileMgr, IID_IZvProfileMgr},
    {CLSID_CZvVideoChannel, IID_IZvVideoChannel},
    {CLSID_CZvVideoInstance, IID_IZvVideoInstance},
    {CLSID_CClarivueEntry, IID_IClarivueEntry},
    {CLSID_CZvClarivueStatistics, IID_IZvClarivueStatistics},
};

TEST_F(Module, EveryClassComesFromItsFactoryAndTheModuleUnloadsWhenAllAreGone)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    std::vector<IUnknown*> alive;
    for (const auto& [clsid, main] : kMainInterfaces) {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        IUnknown* object = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, main, reinterpret_cast<void**>(&object)), S_OK);
        void* other = nullptr;
        for (const IID& iid : {IID_IUnknown, IID_IProvideClassInfo, IID_IDispatch}) {
            ASSERT_EQ(object->QueryInterface(iid, &other), S_OK);
            static_cast<IUnknown*>(other)->Release();
        }
        EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
        EXPECT_EQ(factory->CreateInstance(object, main, &other), CLASS_E_NOAGGREGATION);
        IUnknown* inner = nullptr;
        ASSERT_EQ(factory->CreateInstance(object, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK)
            << "aggregation is allowed";
        inner->Release();
        factory->Release();
        alive.push_back(object);
    }
    HMODULE loaded = GetModuleHandleW(kModule);
    ASSERT_NE(loaded, nullptr);
    void* none = reinterpret_cast<void*>(1);
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(loaded, "DllGetClassObject"));
    EXPECT_EQ(getClassObject(GUID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(loaded, "DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_FALSE);
    for (IUnknown* object : alive)
        EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    CoUninitialize();
    EXPECT_EQ(GetModuleHandleW(kModule), nullptr) << "the last apartment let go of the unused module";
}

class Hosted : public Module {
protected:
    chathost::ChatHost host_;
};

TEST_F(Hosted, LifecycleRegistersListenersFansEventsOutAndBalancesAtUnload)
{
    ASSERT_EQ(host_.Start(kModule), S_OK);
    // The manager registered its listener under its own events interface.
    ASSERT_EQ(host_.Listeners(IID_IClarivueMgrEvents).size(), 1u);

    int running = 7;
    const int reached = host_.FanOut(IID_IAVPluginEvents, kAVPluginSource, [&](IUnknown* sink) {
        auto* events = static_cast<IAVPluginEvents*>(static_cast<void*>(sink));
        IAVPluginEvents* typed = nullptr;
        ASSERT_EQ(sink->QueryInterface(IID_IAVPluginEvents, reinterpret_cast<void**>(&typed)), S_OK);
        EXPECT_EQ(typed, events);
        EXPECT_EQ(typed->IsRunning(1000, &running), S_OK);
        EXPECT_EQ(typed->IsRunning(1000, nullptr), E_INVALIDARG);
        IZvBuffer* block = nullptr;
        EXPECT_EQ(typed->OnQueryActive(1000, &block), E_FAIL) << "the host knows no HD user";
        typed->Release();
    });
    EXPECT_EQ(reached, 1) << "only the manager advised the audio-video events";
    EXPECT_EQ(running, 0);

    host_.Stop();
    EXPECT_TRUE(host_.Listeners(IID_IClarivueMgrEvents).empty()) << "Uninit took the listener back";
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(kModule), nullptr) << "every reference of the module came back";
}

TEST_F(Hosted, GetSinkAnswersItsInterfacesAndLeavesTheOutPointerForOthers)
{
    ASSERT_EQ(host_.Start(kModule), S_OK);
    const std::pair<CLSID, std::vector<IID>> answered[] = {
        {CLSID_CZvClarivueMgr, {IID_IAVPluginEvents}},
        {CLSID_CZvClarivueFrameMgr, {IID_IClarivueMgrEvents, IID_IHDPreviewEvents, IID_ILinkClickEvents}},
        {CLSID_CZvClarivueStatistics, {IID_IClarivueMgrEvents, IID_IFrameListener}},
    };
    const IID unknown = pal::MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
    for (const auto& [clsid, iids] : answered) {
        IPluginComponent* component = host_.Component(clsid);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->GetSink(&IID_IAVPluginEvents, 0, 0, nullptr), E_FAIL);
        auto* sentinel = reinterpret_cast<IUnknown*>(0x1234);
        IUnknown* sink = sentinel;
        EXPECT_EQ(component->GetSink(&unknown, 0, 0, &sink), S_OK);
        EXPECT_EQ(sink, sentinel) << "untouched";
        for (const IID& iid : iids) {
            sink = nullptr;
            ASSERT_EQ(component->GetSink(&iid, 0, 0, &sink), S_OK);
            ASSERT_NE(sink, nullptr);
            void* typed = nullptr;
            EXPECT_EQ(sink->QueryInterface(iid, &typed), S_OK);
            static_cast<IUnknown*>(typed)->Release();
            sink->Release();
        }
    }
    // A sink the host still holds after the component is gone keeps the module and answers S_OK.
    IUnknown* kept = nullptr;
    ASSERT_EQ(host_.Component(CLSID_CZvClarivueStatistics)->GetSink(&IID_IFrameListener, 0, 0, &kept), S_OK);
    host_.Stop();
    CoFreeUnusedLibraries();
    ASSERT_NE(GetModuleHandleW(kModule), nullptr);
    IFrameListener* listener = nullptr;
    ASSERT_EQ(kept->QueryInterface(IID_IFrameListener, reinterpret_cast<void**>(&listener)), S_OK);
    EXPECT_EQ(listener->OnFrameEvent(1000, 1, nullptr), S_OK) << "unbound: nothing is called";
    listener->Release();
    kept->Release();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    EXPECT_EQ(GetModuleHandleW(kModule), nullptr);
}

TEST_F(Hosted, EntryStoresTheSiteWithoutAReference)
{
    ASSERT_EQ(host_.Start(kModule), S_OK);
    IPluginSite* site = host_.GetSite();
    site->AddRef();
    const ULONG before = site->Release();
    IClarivueEntry* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CClarivueEntry, nullptr, CLSCTX_INPROC_SERVER, IID_IClarivueEntry,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(second->SetSite(site, 0), S_OK);
    EXPECT_EQ(second->SetSite(site, 0), S_OK);
    site->AddRef();
    EXPECT_EQ(site->Release(), before) << "SetSite takes no reference";
    second->Release();
    host_.Stop();
}

}  // namespace
