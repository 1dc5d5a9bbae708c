/*
 * Checks COM activation from the registry down to the loaded module, along with GUID text,
 * apartments and thread locales. The Activation fixture installs a small server module under a
 * Windows path and opens an apartment; Register then writes the key that leads from the class to
 * that path. Tests create objects or fetch the factory, and follow the module's life through
 * LiveObjects and GetModuleHandleW around calls to CoFreeUnusedLibraries. The class id must equal
 * the one in the server module, or every activation is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

constexpr CLSID kCounterClass = pal::MakeGuid("6B1F3C2A-0D4E-4F7A-9C11-2B3A4D5E6F70");
constexpr char16_t kCounterText[] = u"{6B1F3C2A-0D4E-4F7A-9C11-2B3A4D5E6F70}";
constexpr char16_t kServerPath[] = u"C:\\Program Files\\Plug\\Counter.dll";

TEST(GuidText, WrittenInBracesUpperCase)
{
    // 32 digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. The
    // returned length counts the terminator, and a buffer of 38 yields 0.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(kCounterClass, text, 39), 39);
    EXPECT_EQ(std::u16string(text), kCounterText);
    EXPECT_EQ(StringFromGUID2(kCounterClass, text, 38), 0) << "no room for the terminator";
    ASSERT_EQ(StringFromGUID2(IID_IDispatch, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{00020400-0000-0000-C000-000000000046}");
}

TEST(Apartments, CountedPerThreadWithTheirModel)
{
    // Runs on a thread of its own, so it starts with no apartment and leaves none behind for other
    // tests.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // A refused call does not count. Only the S_OK and the S_FALSE before it need a
        // CoUninitialize each, hence two below.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "all closed: a new model";
        CoUninitialize();
        void* object = nullptr;
        // The last apartment is closed by now, so this fails for that reason before the class's
        // missing registration matters.
        EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
    }).join();
}

LONG LiveObjects()
{
    // Looking up the handle takes no reference, so asking does not keep the module loaded. -1
    // tells an unloaded module from a loaded one with 0 objects.
    HMODULE module = GetModuleHandleW(kServerPath);
    if (module == nullptr) return -1;
    return reinterpret_cast<LONG (*)()>(GetProcAddress(module, "TestServerObjects"))();
}

class Activation : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.InstallProgram(vemi::testing::BuiltProgram("pal_test_com_server.so"), kServerPath);
        // S_OK, not S_FALSE: the thread must have no apartment left over from an earlier test,
        // which TearDown sees to.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    void Register(const char16_t* path)
    {
        HKEY key = nullptr;
        const std::u16string name = std::u16string(u"CLSID\\") + kCounterText + u"\\InprocServer32";
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The path goes into the key's unnamed default value. The size is in bytes and includes
        // the terminator: 33 characters for kServerPath give (33 + 1) * 2 = 68. Registering again
        // overwrites the value, which lets one test change the path midway.
        const std::u16string value = path;
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }

    TempRoot root_;
};

TEST_F(Activation, CreatesThroughTheRegisteredModuleAndUnloadsItWhenUnused)
{
    Register(kServerPath);
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(
        CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&second)),
        S_OK);
    EXPECT_EQ(LiveObjects(), 2) << "one module for both";

    CoFreeUnusedLibraries();
    // Two live objects make the server answer S_FALSE to DllCanUnloadNow.
    EXPECT_EQ(LiveObjects(), 2) << "objects alive: the module stays";
    first->Release();
    second->Release();
    EXPECT_EQ(LiveObjects(), 0);
    // Dropping the last object does not unload anything by itself; the module goes when this call
    // finds it unused.
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(kServerPath), nullptr) << "unloaded once unused";
}

TEST_F(Activation, FailuresNameTheirCause)
{
    // A non-null start value shows that the failing call clears the pointer itself.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr) << "cleared on failure";

    Register(u"C:\\Program Files\\Plug\\Missing.dll");
    EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);

    Register(kServerPath);
    EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG)
        << "in-process servers only";
    // The module is loaded and an object made before the interface is refused. That object must be
    // gone again, or the module could not be unloaded below.
    EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(kServerPath), nullptr);
}

TEST_F(Activation, ClassObjectKeepsTheServerLockedUntilUnlocked)
{
    Register(kServerPath);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kCounterClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(TRUE);
    // Releasing the factory changes no count in the server, so from here on the lock alone keeps
    // the module loaded.
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleW(kServerPath), nullptr);
    factory->LockServer(FALSE);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(kServerPath), nullptr);
}

// Loaded without autoFree, the module is the caller's: COM neither unloads it nor keeps it
// past the caller's FreeLibrary, so loading it again gives a working module.
TEST_F(Activation, AModuleLoadedWithoutAutoFreeIsTheCallersToFree)
{
    // A writable copy, as CoLoadLibrary takes a non-const string.
    std::u16string path = kServerPath;
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        HINSTANCE module = CoLoadLibrary(path.data(), FALSE);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
        CoFreeUnusedLibraries();
        EXPECT_EQ(GetModuleHandleW(kServerPath), module) << "not COM's to unload";
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleW(kServerPath), nullptr) << "the caller's reference was the only one";
    }
}

TEST_F(Activation, ProgIdLeadsToItsClass)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Counter.Counter\\CLSID", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::u16string text = kCounterText;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    CLSID clsid{};
    // Spelled in lower case on purpose: registry keys are found regardless of case.
    EXPECT_EQ(CLSIDFromProgID(u"counter.counter", &clsid), S_OK);
    EXPECT_EQ(clsid, kCounterClass);
    EXPECT_EQ(CLSIDFromProgID(u"Counter.Missing", &clsid), REGDB_E_CLASSNOTREG);
}

TEST(ThreadLocale, StartsAtTheSystemDefaultAndIsPerThread)
{
    TempRoot root;
    EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID());
    ASSERT_TRUE(SetThreadLocale(1033));
    EXPECT_EQ(GetThreadLocale(), 1033u);
    // The new thread starts while this one has its locale changed, and must still see the system
    // default.
    std::thread([] { EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID()); }).join();
    // The setting belongs to the thread, which goes on to run other tests, so it is put back.
    SetThreadLocale(GetSystemDefaultLCID());
}

}  // namespace
