// The record of a whole-file filter (xlsx, JPEG): one mode byte, then the
// payload: 1 = the filter's form of the file, 0 = the file itself.
#pragma once

#include <vector>

#include "base/records.h"

namespace vorn {

// The record of the file data[0..n): mode 1 and `form` when one is given,
// else mode 0 and the file.
inline void PutWholeFileRecord(const u8* data, u64 n, const std::vector<u8>* form,
                               std::vector<u8>* out) {
  out->clear();
  if (form != nullptr) {
    out->reserve(form->size() + 1);
    out->push_back(1);
    out->insert(out->end(), form->begin(), form->end());
    return;
  }
  out->push_back(0);
  out->insert(out->end(), data, data + n);
}

// The file of `expected` bytes back from its record of n bytes.
// `decode(payload, length, expected, out)` undoes the form of a mode 1
// record. False on any other mode byte, an empty record, or a file of
// another length.
template <class Decode>
bool TakeWholeFileRecord(const u8* data, u64 n, u64 expected, std::vector<u8>* out,
                         Decode decode) {
  out->clear();
  if (n == 0) return false;
  if (data[0] == 0) {
    if (n - 1 != expected) return false;
    out->assign(data + 1, data + n);
    return true;
  }
  if (data[0] != 1) return false;
  return decode(data + 1, n - 1, expected, out) && out->size() == expected;
}

}  // namespace vorn
