// Marrowlib, the client framework's small utilities: the client's version numbers, the
// contact data of the signed-in user and of the contacts the client knows, the identity test
// of interface pointers, and opening web links for the user.
//
// The contact data is process-wide and set by the client (the host) when the user signs in
// and whenever its contact list changes; every function may be called from any thread.
#pragma once

#include <string>

#include "pal/com.h"

namespace Util {

namespace Version {

// The client's version: major.minor.build (kept in version.cpp, the one place it is written).
WORD GetMajorVer();
WORD GetMinorVer();
WORD GetBuildVer();

}  // namespace Version

namespace Contact {

// Relation types of a uin: 1 a contact of the user's list; 0 an uin the client does not know.
inline constexpr int kRTypeUnknown = 0;
inline constexpr int kRTypeContact = 1;
// Any other value the host sets is kept and handed back as it is (strangers, groups, ...).

// Set by the host: the signed-in user (uin 0 and an empty name when nobody is signed in).
void SetSelf(DWORD uin, const std::u16string& publicName);
// Set by the host: a contact's public name and relation type (a second call replaces both);
// ForgetContact removes it again.
void SetContact(DWORD uin, const std::u16string& publicName, int rtype);
void ForgetContact(DWORD uin);

// The signed-in user's uin; 0 when nobody is signed in.
DWORD GetSelfUin();
// The relation type of a uin; kRTypeUnknown for one the client does not know.
int GetRTypeByUin(DWORD uin);
// The public name (nickname) of a contact or of the user; for a uin the client does not know,
// or one without a name, the uin's decimal text.
std::u16string GetPublicName(DWORD uin);

}  // namespace Contact

namespace Data {

// Whether two interface pointers belong to one object (their IUnknown identities are equal);
// false when either is null.
bool EqualInterface(IUnknown* a, IUnknown* b);

}  // namespace Data

namespace URL {

// Opens a web address (http or https only) for the user through the shell. modifyLevel (0 to
// 2) is how far the client may rewrite the address for its own pages; this client adds
// nothing to it at any level (it has no sign-in ticket to pass on, and passes no data of the
// user). extraQuery, when not empty, is added as further query text ("a=b&c=d"). E_INVALIDARG
// for a null or an empty address, another scheme (so a text from a bundle or a peer never
// starts a program), white space or quotes in the result, or a level outside 0..2; E_FAIL when
// the shell refuses.
HRESULT OpenUrlInIM(LPCWSTR url, int modifyLevel, LPCWSTR extraQuery);

}  // namespace URL

}  // namespace Util
