// Block sorter 1: the sorb block's indexes over the BWT layer, whose
// results become sorb's codes here.
#include "codecs/bwt/sorb/sorb_bwt.h"

#include "codecs/bwt/bwt/bwt.h"

namespace sorb {
namespace {

int SorbCode(vorn::bwt::Result result) {
  switch (result) {
    case vorn::bwt::Result::kOk: return kSorbNoError;
    case vorn::bwt::Result::kBadParameter: return kSorbBadParameter;
    case vorn::bwt::Result::kNoMemory: return kSorbNotEnoughMemory;
    case vorn::bwt::Result::kCorrupt: return kSorbDataCorrupt;
  }
  return kSorbDataCorrupt;
}

}  // namespace

int sorb_bwt_encode(u8* data, int n, u8* num_indexes, int* indexes, int) {
  if (!data || n < 0) return kSorbBadParameter;
  const bool want_aux = num_indexes && indexes;
  if (want_aux && n < 16) return kSorbBadParameter;
  if (n <= 1) return n;
  // Without auxiliary indexes one interval covers the block (two entries
  // suffice for every n below 2^31).
  const int r = want_aux ? BwtAuxInterval(n) : 1 << 30;
  i32 all[kMaxAuxIndexes + 2];
  const int result = SorbCode(vorn::bwt::Forward(data, data, n, r, all, nullptr));
  if (result < 0) return result;
  if (want_aux) {
    const int k = (n - 1) / r;
    for (int j = 1; j <= k; ++j) indexes[j - 1] = all[j] - 1;
    *num_indexes = static_cast<u8>(k);
  }
  return all[0];
}

int sorb_bwt_decode(u8* data, int n, int index, int num_indexes, const int* indexes, int) {
  if (!data || n < 0 || index <= 0 || index > n) return kSorbBadParameter;
  if (n <= 1) return 0;
  const int r = BwtAuxInterval(n);
  if (indexes && n >= 16 && num_indexes == (n - 1) / r) {
    i32 all[kMaxAuxIndexes + 1];
    all[0] = index;
    for (int j = 1; j <= num_indexes; ++j) {
      // Stored without the +1; an index outside 0..n-1 is refused below.
      all[j] = indexes[j - 1] >= 0 && indexes[j - 1] < n ? indexes[j - 1] + 1 : 0;
    }
    return SorbCode(vorn::bwt::Inverse(data, n, r, all, nullptr));
  }
  return SorbCode(vorn::bwt::InverseFromPrimary(data, n, index));
}

int sorb_bwt_gpu_encode(u8*, int, u8*, int*, int) { return kSorbBadParameter; }
int sorb_bwt_gpu_decode(u8*, int, int, int) { return kSorbBadParameter; }

}  // namespace sorb
