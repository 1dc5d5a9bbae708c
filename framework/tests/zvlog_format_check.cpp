// Built by the tests, not run: a log call whose literal format does not match its arguments
// must not build (with MISMATCH defined), while the matching call does.
#include "tessel/zvlog.h"

void LogACode(long code)
{
#ifdef MISMATCH
    SubmitTraceFormat(u"file", __LINE__, u"func", 2, u"check", u"code[%ld]", code);  // long is 64-bit here
#else
    SubmitTraceFormat(u"file", __LINE__, u"func", 2, u"check", u"code[%ld]", static_cast<LONG>(code));
#endif
}
