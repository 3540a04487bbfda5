// The decoding instances of the body loops for 6 to 8 hashed views. Each
// instance is a large inlined coding loop, so the counts are spread over
// three files that compile apart (never in a unity batch): one file of
// every count would hold up the whole build.
#include "codecs/qelmix/body.h"

namespace qelmix {

template void decode_body<6>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<7>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<8>(const u8*, u64, const Config&, u8*, u64);

}  // namespace qelmix
