// Programs installed in the machine root in use, run as the setup runs them, and the classes
// that registrations left in its registry.
#pragma once

#include <string>
#include <vector>

namespace vemi::testing {

// Starts a program of the root (a Windows path) with arguments after its quoted path, in a
// current folder, and waits for its end: its exit code, -1 when it did not start.
long RunInRoot(const std::u16string& program, const std::u16string& arguments, const std::u16string& folder);
// The default value of a key of HKEY_CLASSES_ROOT, empty when there is none.
std::u16string ClassesDefault(const std::u16string& subKey);
// The identifiers of the classes whose server key ("InprocServer32", "LocalServer32") names
// path (case ignored).
std::vector<std::u16string> ClassesServedBy(const std::u16string& path, const char16_t* serverKey);

}  // namespace vemi::testing
