// ZvStringBundle: the client's configured texts, looked up by "<bundle>:<name>" keys
// ("platform:Vemi_DISK_HOST", "Clarivue:HD_Title_Hint").
//
// The texts live in one INI file of the machine root (kDefaultFile unless SetFile names
// another): the part of the key before the first ':' is its section, the rest its key. A key
// without ':', or with nothing before it, is never found (an INI section has a name). An edit
// is seen by the first lookup kRecheckMs or more after it (at once in another machine root or
// after SetFile): a lookup takes the file's time stamp and size unless it was taken less than
// kRecheckMs before, and the texts read are kept only while both stay as they were and the
// file was last written a while before the read (a time stamp is too coarse to tell an edit a
// moment after that write).
#pragma once

#include "tessel/zvstring.h"

class ZvStringBundle {
public:
    static constexpr WCHAR kDefaultFile[] = u"C:\\Program Files\\Morvale\\Vemi2011\\Bin\\StringBundle.ini";
    // How long one look at the file's stamp stands for the texts kept from it.
    static constexpr ULONGLONG kRecheckMs = 100;

    // The text of key; empty when it is not configured.
    static CZvStringW LoadStringW(const CZvStringW& key);
    // Names the bundle file (a Windows path); null goes back to kDefaultFile.
    static void SetFile(LPCWSTR path);
};
