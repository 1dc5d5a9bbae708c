/*
 * Keeps the signed-in user and the known contacts in one process-wide record. Every public
 * function takes the record's lock for its whole body, and names go in and out as copies, so no
 * caller holds a reference into it.
 */
#include <map>
#include <mutex>

#include "marrowlib/util.h"

namespace Util::Contact {
namespace {

struct Entry {
    std::u16string name;
    int rtype;
};

struct Book {
    std::mutex lock;
    DWORD selfUin = 0;
    std::u16string selfName;
    std::map<DWORD, Entry> contacts;
};

Book& TheBook()
{
    // Built on first use, which C++ makes safe even when several threads arrive together.
    static Book book;
    return book;
}

std::u16string DecimalText(DWORD uin)
{
    const std::string digits = std::to_string(uin);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

void SetSelf(DWORD uin, const std::u16string& publicName)
{
    Book& book = TheBook();
    std::lock_guard<std::mutex> guard(book.lock);
    book.selfUin = uin;
    book.selfName = publicName;
}

void SetContact(DWORD uin, const std::u16string& publicName, int rtype)
{
    Book& book = TheBook();
    std::lock_guard<std::mutex> guard(book.lock);
    book.contacts[uin] = Entry{publicName, rtype};
}

void ForgetContact(DWORD uin)
{
    Book& book = TheBook();
    std::lock_guard<std::mutex> guard(book.lock);
    book.contacts.erase(uin);
}

DWORD GetSelfUin()
{
    Book& book = TheBook();
    std::lock_guard<std::mutex> guard(book.lock);
    return book.selfUin;
}

int GetRTypeByUin(DWORD uin)
{
    Book& book = TheBook();
    std::lock_guard<std::mutex> guard(book.lock);
    auto it = book.contacts.find(uin);
    return it == book.contacts.end() ? kRTypeUnknown : it->second.rtype;
}

std::u16string GetPublicName(DWORD uin)
{
    Book& book = TheBook();
    std::lock_guard<std::mutex> guard(book.lock);
    // Uin 0 means nobody is signed in, so it never matches the user. A user without a name falls
    // through to the contact entry and then to the decimal text: 10001 gives "10001".
    if (uin != 0 && uin == book.selfUin && !book.selfName.empty()) return book.selfName;
    auto it = book.contacts.find(uin);
    if (it != book.contacts.end() && !it->second.name.empty()) return it->second.name;
    return DecimalText(uin);
}

}  // namespace Util::Contact
