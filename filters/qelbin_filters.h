// What the qelbin codec engine calls of the content filters: whole-buffer
// entry points over the same transforms as vorn::FilterStream (the buffer is
// one stream piece with last set, at position `start`, or 0), the .NET
// metadata filter, and the code detectors (filters/detect.h).
//
// Ids 1, 2, 4 to 11 are transformed; every other id (0, 3, 12, 13, unknown)
// leaves the buffer unchanged. Lengths never change; nothing fails or
// throws. Encode and decode at the same position are each other's inverse.
#pragma once

#include "base/records.h"
#include "filters/detect.h"

namespace qelbin {

using namespace vorn::integers;

void filter_x86_encode_at(u8 id, u8* d, u64 n, u64 start);
void filter_x86_decode_at(u8 id, u8* d, u64 n, u64 start);
void filter_x86_encode(u8 id, u8* d, u64 n);
void filter_x86_decode(u8 id, u8* d, u64 n);

// The .NET metadata filter over every PE image found in the buffer; images
// it cannot handle are left unchanged. Decode touches only images that
// encode marked. Throws nothing but an allocation failure.
void filter_dotnet_encode(u8* d, u64 n);
void filter_dotnet_decode(u8* d, u64 n);

}  // namespace qelbin
