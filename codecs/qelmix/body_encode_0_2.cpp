// The encoding instances of the body loops for 0 to 2 hashed views. Each
// instance is a large inlined coding loop, so the counts are spread over
// three files that compile apart (never in a unity batch): one file of
// every count would hold up the whole build.
#include "codecs/qelmix/body.h"

namespace qelmix {

template void encode_body<0>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<1>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<2>(const u8*, u64, const Config&, std::vector<u8>&);

}  // namespace qelmix
