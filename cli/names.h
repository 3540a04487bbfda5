// Display names of classes, filters and code kinds, as the listing shows
// them. The classification and filter code owns the tables.
#pragma once

#include "engine/records.h"

namespace vorn {
const char* ClassName(u8 file_class);
const char* FilterName(u8 id);
const char* CodeKindName(u8 kind);
}  // namespace vorn
