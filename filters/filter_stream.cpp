// The filter id table and its two faces: the streaming FilterStream and
// the whole-buffer entry points of the qelbin engine. Both dispatch to the
// same transforms; the whole-buffer face is a single call with last set.
#include "filters/filter_stream.h"

#include "filters/branch_filters.h"
#include "filters/qelbin_filters.h"
#include "filters/sample_filters.h"

namespace vorn {

const char* FilterName(u8 id) {
  static const char* const kNames[] = {"none", "x86",   "x64",   ".NET", "arm64",
                                       "armt", "arm",   "wav",   "bmp",  "float",
                                       "utf16", "riscv", "xlsx", "jpeg"};
  return id <= kMaxFilterId ? kNames[id] : "unknown";
}

u64 FilterStream::Process(u8* d, u64 n, bool last) {
  u64 done;
  switch (static_cast<FilterId>(type)) {
    case FilterId::kX86: done = BranchX86(d, n, pos, encode, last); break;
    case FilterId::kX64: done = BranchX64(d, n, pos, encode, last); break;
    case FilterId::kArm64: done = BranchArm64(d, n, pos, encode, last); break;
    case FilterId::kArmThumb: done = BranchArmThumb(d, n, pos, encode, last); break;
    case FilterId::kArm: done = BranchArm(d, n, pos, encode, last); break;
    case FilterId::kRiscV: done = BranchRiscV(d, n, pos, encode, last); break;
    case FilterId::kWav: done = TransformWav(d, n, encode, last); break;
    case FilterId::kFloat: done = TransformFloat(d, n, encode, last); break;
    case FilterId::kUtf16: done = TransformUtf16(d, n, encode, last); break;
    case FilterId::kBmp: done = TransformBmp(d, n, pos, encode, last, &bmp_pixel, &bmp_green); break;
    default: done = n; break;  // none, whole-file filters and unknown ids
  }
  pos += done;
  return done;
}

u64 FilterEncode(u8 id, u8* d, u64 n) {
  FilterStream f;
  f.type = id;
  f.encode = true;
  return f.Process(d, n, true);
}

u64 FilterDecode(u8 id, u8* d, u64 n) {
  FilterStream f;
  f.type = id;
  f.encode = false;
  return f.Process(d, n, true);
}

}  // namespace vorn

namespace qelbin {
namespace {

void WholeBuffer(u8 id, u8* d, u64 n, u64 start, bool encode) {
  vorn::FilterStream f;
  f.type = id;
  f.encode = encode;
  f.pos = start;
  if (static_cast<vorn::FilterId>(id) == vorn::FilterId::kBmp) {
    // The bitmap header sits at the start of the buffer, whatever its
    // position: the transform reads it from offset 0.
    f.pos = 0;
  }
  f.Process(d, n, true);
}

}  // namespace

void filter_x86_encode_at(u8 id, u8* d, u64 n, u64 start) { WholeBuffer(id, d, n, start, true); }
void filter_x86_decode_at(u8 id, u8* d, u64 n, u64 start) { WholeBuffer(id, d, n, start, false); }
void filter_x86_encode(u8 id, u8* d, u64 n) { WholeBuffer(id, d, n, 0, true); }
void filter_x86_decode(u8 id, u8* d, u64 n) { WholeBuffer(id, d, n, 0, false); }

}  // namespace qelbin
