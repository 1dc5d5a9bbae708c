// The name server of a test program: the program's own getaddrinfo answers every name that
// ends in ".test" from a table here, so no test depends on the machine's name servers, and a
// held name keeps its asker waiting until the test releases it (or a generous bound passes,
// so that a fault shows as a failure, not a hang). Other names go to the system's resolver.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace server_test {

class NameTable {
public:
    // The name answers with the numeric address; held, only once released.
    void Add(const std::string& name, const std::string& address);
    void Hold(const std::string& name, const std::string& address);
    void Release(const std::string& name);
    // Forgets every name and count (a held name is released first).
    void Forget();

    // Questions for ".test" names so far, and of them those answered (either way).
    int Asked();
    int Answered();
    // false when fewer than count questions came within the bound.
    bool WaitAsked(int count);

    // For the hook: the address of a ".test" name, empty when it does not resolve.
    std::string Lookup(const std::string& name);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_addresses;
    std::set<std::string> m_held;
    int m_asked = 0;
    int m_answered = 0;
};

NameTable& Names();

}  // namespace server_test
