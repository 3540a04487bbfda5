// The .NET metadata filter (filter id 3): in every PE image of a buffer
// that carries .NET metadata, the method addresses become differences from
// where the previous method body ended, thirteen index columns of the
// metadata tables become differences from the previous row, and the native
// code of AMD64 images goes through the x64 branch filter. A flag bit in
// the CLR header (bit 31 of Flags) marks a rewritten image; the decoder
// touches only marked images. Lengths never change.
//
// The engine applies it file by file (files of at most kDotnetMaxFileBytes)
// with the two functions below; the qelbin engine calls
// qelbin::filter_dotnet_* (filters/qelbin_filters.h). Reentrant; no shared
// state.
#pragma once

#include "base/records.h"

namespace vorn {

// The largest file the engine passes through the filter; larger ones are
// stored as they are. The compressor and the decompressor must agree on it,
// since the decompressor collects exactly these files whole to decode them.
inline constexpr u64 kDotnetMaxFileBytes = u64{128} << 20;

// Encodes d[0..n) in place, then checks that decoding gives the input back
// exactly; when it does not, restores the input and returns false (for
// example, an image already carrying the flag bit, which the decoder would
// wrongly undo). An empty buffer gives true.
bool DotnetEncodeChecked(u8* d, u64 n);

// Decodes every marked image of d[0..n) in place.
void DotnetDecode(u8* d, u64 n);

}  // namespace vorn
