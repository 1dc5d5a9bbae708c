/*
 * Answers the client's version as three separate numbers, each from a constant fixed at compile
 * time.
 */
#include "marrowlib/util.h"

namespace Util::Version {
namespace {

// The client's version, 3.2.1040.
constexpr WORD kMajor = 3;
constexpr WORD kMinor = 2;
constexpr WORD kBuild = 1040;

}  // namespace

WORD GetMajorVer() { return kMajor; }
WORD GetMinorVer() { return kMinor; }
WORD GetBuildVer() { return kBuild; }

}  // namespace Util::Version
