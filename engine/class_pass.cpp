// Until content classification exists, every file to be stored is of the
// binary class, as a content scan would call data it cannot place, and has
// sub-kind 0; nothing is read.
#include "engine/class_pass.h"

namespace vorn {

bool ClassifyEntries(std::vector<Entry>& entries, EntryReader& reader,
                     const Settings& settings, int threads,
                     std::vector<u8>* sub_kind, std::string* error) {
  (void)reader, (void)threads, (void)error;
  sub_kind->assign(entries.size(), 0);
  for (Entry& e : entries) {
    if (e.folder || e.duplicate_of != kNotDuplicate || e.rebuilt) continue;
    e.file_class = FileClass::kBinary;
    e.class_source = ClassSource::kScan;
  }
  if (settings.cancel != nullptr && settings.cancel->load()) {
    *error = kCancelledError;
    return false;
  }
  return true;
}

}  // namespace vorn
