// Windows wildcard matching of names, as FindFirstFileW matches them.
#pragma once

#include <string_view>

namespace pal {

// Without case; '*' any run, '?' one character (or none before a dot or the end), "*.*" all,
// a '.' before a wildcard or at the end also matches the end of a name without a dot.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);
// Whether a pattern matches only the names equal to it without case.
bool IsPlainName(std::u16string_view pattern);

}  // namespace pal
