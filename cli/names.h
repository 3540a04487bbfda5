// Display names of classes, filters and code kinds, as the listing shows
// them. Until the classification and filter code is merged, the command
// line carries its own copy of the tables (cli/pending_names.cpp), kept in
// this namespace so that it never clashes with the real ones.
#pragma once

#include "engine/records.h"

namespace vorn::cli {
const char* ClassName(u8 file_class);
const char* FilterName(u8 id);
const char* CodeKindName(u8 kind);
}  // namespace vorn::cli
