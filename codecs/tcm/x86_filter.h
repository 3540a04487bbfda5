// The x86 filter (filter id 2): the 32-bit relative targets of near calls
// and jumps (E8, E9, 0F 80..0F 8F) become absolute positions, so repeated
// calls of one function look alike to the model.
//
// Filtered form of an opcode at unfiltered position p (the opcode itself is
// always copied):
//   converted: H (the offset's top byte, 00 or FF), bytes 16-23, 8-15 and
//              0-7 of A = offset + p, each XOR A2, then 63   (6 bytes for 5)
//   escaped:   B2, then the byte that followed the opcode    (3 bytes for 2)
//   plain:     the next byte is never 00, FF or B2
// Positions start at 17 and restart from 0 at a conversion more than 96 KiB
// past the previous one; since the restart ties positions to where a
// transform call starts, the framework's equal 16 KiB buffers keep both
// directions in step. The codec never writes this filter; it decodes it.
#pragma once

#include "codecs/tcm/filter.h"

namespace tcm {

class X86AdvancedFilter final : public ByteStreamFilter {
 public:
  explicit X86AdvancedFilter(Stream* stream) : ByteStreamFilter(stream) {}

  // The transforms, public for tests of the call boundaries.
  void forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) override;
  void reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) override;

 private:
  u64 base_ = 17;  // position origin of the current call
  u64 last_ = 17;  // position of the latest conversion
};

}  // namespace tcm
