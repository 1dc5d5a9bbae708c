/*
 * Entry points of the library: they create objects by class id, build a frame from a section of
 * wisp markup and show message boxes. A build goes through BuildInto, which has LoadSection find,
 * read and parse the markup and then hands the section to the frame. Packages have to be
 * registered before a path names them, and that registry is shared by all threads under one lock.
 * Failures in loading or building leave a text for GetLastWispError, kept per thread.
 */
#include <map>
#include <mutex>

#include "frame.h"
#include "lx/lx.h"
#include "menu.h"
#include "wisp.h"

namespace Util::Lx {
namespace {

// Per thread, so a failed build on one thread cannot replace the text another is about to read; it
// has to be fetched on the thread that failed.
thread_local std::u16string t_lastError;

// One lock guards both maps. Where a file is found in both, LoadSection takes the built-in markup.
struct Packages {
    std::mutex lock;
    std::map<std::u16string, std::u16string> folders;
    std::map<std::pair<std::u16string, std::u16string>, std::string> builtIn;  // (package, file) -> markup
};
Packages& ThePackages()
{
    // Constructed on the first call, so registering from a static initialiser elsewhere works too.
    static Packages packages;
    return packages;
}

HRESULT Fail(HRESULT hr, std::u16string why)
{
    t_lastError = std::move(why);
    return hr;
}

// A file name inside its package's folder: no drive, no root, no "..".
bool IsPlainRelative(const std::u16string& name)
{
    // The empty test comes first, which makes name[0] valid. The colon test also refuses NTFS
    // stream names.
    if (name.empty() || name.find(u':') != std::u16string::npos || name[0] == u'\\' || name[0] == u'/') return false;
    size_t start = 0;
    // Running while start equals the size lets a trailing separator count as an empty part: "sub/"
    // ends with start = 4 = size and is refused.
    while (start <= name.size()) {
        size_t end = name.find_first_of(u"\\/", start);
        if (end == std::u16string::npos) end = name.size();
        const std::u16string_view part(name.data() + start, end - start);
        if (part.empty() || part == u"..") return false;
        start = end + 1;
    }
    return true;
}

bool ReadWholeFile(const std::u16string& path, std::string* bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<unsigned long long>(size.QuadPart) <= lx::kMaxWispBytes;
    if (ok) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file counts as read without a ReadFile call; a short read is a failure.
        ok = bytes->empty() || (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) &&
                                read == bytes->size());
    }
    CloseHandle(file);
    return ok;
}

// Reads the section a markup path names.
HRESULT LoadSection(LPCWSTR path, lx::WispNode* document, const lx::WispNode** section, std::u16string* file)
{
    if (path == nullptr) return Fail(E_INVALIDARG, u"no markup path");
    const std::u16string text(path);
    const size_t marker = text.find(u"wisp:");
    // The bar is searched from the marker on, so one inside the package name does not count.
    // "appwisp:main.xml|login" has its marker at 3 and its bar at 16, giving package "app", file
    // "main.xml" and section "login".
    const size_t bar = text.find(u'|', marker == std::u16string::npos ? 0 : marker);
    if (marker == std::u16string::npos || bar == std::u16string::npos || bar + 1 >= text.size())
        return Fail(E_INVALIDARG, u"markup path \"" + text + u"\" is not <package>wisp:<file>|<section>");
    const std::u16string package = text.substr(0, marker);
    *file = text.substr(marker + 5, bar - marker - 5);
    const std::u16string sectionId = text.substr(bar + 1);
    if (!IsPlainRelative(*file)) return Fail(E_INVALIDARG, u"markup file \"" + *file + u"\" leaves its package");

    std::u16string folder;
    std::string bytes;
    bool builtIn = false;
    {
        // The markup or folder name is copied out under the lock; reading the disk and parsing
        // happen after it is released.
        Packages& packages = ThePackages();
        std::lock_guard<std::mutex> guard(packages.lock);
        // Matched by the exact strings, so case and the kind of slash matter here, unlike on disk.
        auto carried = packages.builtIn.find({package, *file});
        if (carried != packages.builtIn.end()) {
            bytes = carried->second;
            builtIn = true;
        } else {
            auto it = packages.folders.find(package);
            if (it == packages.folders.end()) return Fail(E_INVALIDARG, u"no markup package \"" + package + u"\"");
            folder = it->second;
        }
    }
    if (!builtIn && !ReadWholeFile(folder + u"\\" + *file, &bytes)) return Fail(E_FAIL, *file + u": cannot be read");
    std::u16string error;
    if (!lx::ParseWisp(bytes, document, &error)) return Fail(E_FAIL, *file + u":" + error);
    if (document->tag != "wisp") return Fail(E_FAIL, *file + u":1:1: the document element is not <wisp>");
    // The loop goes on after a match, so a bad sibling section fails the load as well. If two
    // sections share an id, the last one is used.
    for (const lx::WispNode& child : document->children) {
        if (child.tag != "frame" && child.tag != "topwindow")
            return Fail(E_FAIL, *file + u":" +
                                    pal::Utf8ToUtf16(std::to_string(child.line) + ":" + std::to_string(child.column) +
                                                     ": <" + child.tag + "> is not a section (frame or topwindow)"));
        auto id = child.attributes.find("id");
        if (id == child.attributes.end() || id->second.empty())
            return Fail(E_FAIL, *file + u":" +
                                    pal::Utf8ToUtf16(std::to_string(child.line) + ":" + std::to_string(child.column) +
                                                     ": <" + child.tag + "> has no id"));
        if (id->second == sectionId) *section = &child;
    }
    if (*section == nullptr) return Fail(E_FAIL, *file + u": no section \"" + sectionId + u"\"");
    return S_OK;
}

HRESULT BuildInto(lx::Frame* frame, LPCWSTR path, IUnknown* parent, LPCWSTR base)
{
    // Owns the nodes that section points to, so it has to live until Build returns.
    lx::WispNode document;
    const lx::WispNode* section = nullptr;
    std::u16string file;
    HRESULT hr = LoadSection(path, &document, &section, &file);
    if (FAILED(hr)) return hr;
    std::u16string error;
    if (!frame->Build(*section, file, parent, base != nullptr ? base : u"", &error)) return Fail(E_FAIL, error);
    t_lastError.clear();
    return S_OK;
}

}  // namespace

HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IUnknown* created = nullptr;
    if (clsid == IID_ILxFrame || clsid == IID_ILxWindow)
        created = static_cast<ILxWindow*>(new lx::Frame);
    else if (clsid == IID_ILxMenu)
        created = new lx::Menu;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    const HRESULT hr = created->QueryInterface(iid, object);
    // Drops the creation reference. The caller keeps the one QueryInterface took; if that refused
    // the iid, this frees the object.
    created->Release();
    return hr;
}

HRESULT RawCreateLxElementByWisp(LPCWSTR path, IUnknown** element, IUnknown* parent, LPCWSTR base, DWORD)
{
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    auto* frame = new lx::Frame;
    const HRESULT hr = BuildInto(frame, path, parent, base);
    if (SUCCEEDED(hr)) frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(element));
    // After a failed build this lets go of the frame, and *element stays null.
    static_cast<ILxWindow*>(frame)->Release();
    return hr;
}

HRESULT RawInitLxElementByWisp(LPCWSTR path, IUnknown* element, IUnknown* parent, LPCWSTR base, DWORD)
{
    if (element == nullptr) return E_POINTER;
    ILxWindow* window = nullptr;
    if (FAILED(element->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window))))
        return Fail(E_INVALIDARG, u"the object is no Lx frame");
    // Another implementation could answer to ILxWindow too, so the cast checks that this is really
    // our class. The pointer is borrowed from window, which is released only after the build.
    auto* frame = dynamic_cast<lx::Frame*>(window);
    HRESULT hr = frame == nullptr   ? Fail(E_INVALIDARG, u"the object is no Lx frame")
                 : frame->IsBuilt() ? Fail(E_UNEXPECTED, u"the frame is built already")
                                    : BuildInto(frame, path, parent, base);
    window->Release();
    return hr;
}

void RegisterWispPackage(const std::u16string& package, const std::u16string& folder)
{
    Packages& packages = ThePackages();
    std::lock_guard<std::mutex> guard(packages.lock);
    // An empty folder unregisters the package's folder; its built-in markup stays. Registering
    // again replaces the folder for later loads.
    if (folder.empty())
        packages.folders.erase(package);
    else
        packages.folders[package] = folder;
}

void RegisterWispMarkup(const std::u16string& package, const std::u16string& file, const std::string& markup)
{
    Packages& packages = ThePackages();
    std::lock_guard<std::mutex> guard(packages.lock);
    packages.builtIn[{package, file}] = markup;
}

std::u16string GetLastWispError() { return t_lastError; }

int MessageBoxW(IUnknown* frame, IUnknown*, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    // Null, or an object without a window, gives a box with no owner.
    HWND owner = lx::WindowOf(frame);
    // The leading :: reaches the platform's function; without it the name would find this one. A
    // null caption gives the system's default title.
    return ::MessageBoxW(owner, text != nullptr ? text : u"", caption, flags);
}

}  // namespace Util::Lx
