// Names and paths: which member names are safe, which file names carry the
// archive extension, and where an archive goes when the user names none.
#pragma once

#include <string>

namespace vorn {

// The native archive extension; ".vorn" is recognised but never produced.
inline constexpr const char* kArchiveExtension = ".qel";

// Whether a member name may be used as a relative path under a destination:
// not empty, no leading '/', no '\\' or ':', no empty, "." or ".."
// component; and, since Linux paths are bytes, valid UTF-8 without NUL or
// other control bytes.
bool SafeArchiveName(const std::string& name);

}  // namespace vorn
