#include "resolver_hook.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>

namespace server_test {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

bool IsTestName(const char* node)
{
    if (node == nullptr) return false;
    const std::string name(node);
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".test") == 0;
}

}  // namespace

NameTable& Names()
{
    static auto* table = new NameTable;  // never destroyed: the resolver may ask during exit
    return *table;
}

void NameTable::Add(const std::string& name, const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_addresses[name] = address;
    m_held.erase(name);
    m_changed.notify_all();
}

void NameTable::Hold(const std::string& name, const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_addresses[name] = address;
    m_held.insert(name);
}

void NameTable::Release(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held.erase(name);
    m_changed.notify_all();
}

void NameTable::Forget()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held.clear();
    m_addresses.clear();
    m_asked = 0;
    m_answered = 0;
    m_changed.notify_all();
}

int NameTable::Asked()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_asked;
}

int NameTable::Answered()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answered;
}

bool NameTable::WaitAsked(int count)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kBound, [&] { return m_asked >= count; });
}

std::string NameTable::Lookup(const std::string& name)
{
    std::unique_lock<std::mutex> guard(m_lock);
    ++m_asked;
    m_changed.notify_all();
    m_changed.wait_for(guard, kBound, [&] { return m_held.count(name) == 0; });
    ++m_answered;
    const auto found = m_addresses.find(name);
    return found == m_addresses.end() ? std::string() : found->second;
}

}  // namespace server_test

// Takes the place of the C library's function for the whole program, the client's library
// included; the answer for a ".test" name comes from the library's own numeric parse.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!server_test::IsTestName(node)) return real(node, service, hints, result);
    const std::string address = server_test::Names().Lookup(node);
    if (address.empty()) return EAI_NONAME;
    return real(address.c_str(), service, hints, result);
}
