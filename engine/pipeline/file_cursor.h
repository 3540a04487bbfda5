// FileCursor: a place in a run of files laid end to end, as the stream's
// input and writer walk it while they cut bytes at the files' ends.
#pragma once

#include <algorithm>

#include "base/types.h"

namespace vorn {

struct FileCursor {
  u64 file = 0;    // which file of the run
  u64 offset = 0;  // bytes of it passed so far

  // Of n bytes, how many still belong to the current file of `length`.
  u64 Take(u64 n, u64 length) const { return std::min(n, length - offset); }
  // Moves on by `taken` bytes of the current file of `length`; true when
  // that ends the file, the cursor then standing at the next file's start.
  bool Advance(u64 taken, u64 length) {
    offset += taken;
    if (offset < length) return false;
    NextFile();
    return true;
  }
  void NextFile() {
    ++file;
    offset = 0;
  }
};

}  // namespace vorn
