#include "codecs/qelmix/shared.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/repeat_fill.h"

namespace qelmix {

namespace {

// `count` probabilities of one half (FillRepeated: the 32 MiB order-2
// table is filled for every stream, also of a few bytes).
vorn::LargeArray<u16> Probabilities(std::size_t count) {
  vorn::LargeArray<u16> a(count, false);
  if (!a) throw std::bad_alloc();
  vorn::FillRepeated(a.get(), count, u16{0x8000});
  return a;
}

}  // namespace

Shared::Shared(const Config& c) : o1(Probabilities(65536)), o2(Probabilities(16777216)) {
  for (size_t i = 0; i < c.views.size(); ++i) {
    tables.push_back(std::make_unique<HTable>(view_table_bits(c, i)));
  }
  const int k = c.tree == 3 ? 256 : 1;
  if (c.lengths.size() < 256u * k) throw std::runtime_error("qelmix: bad header");
  trees.reserve(k);
  for (int t = 0; t < k; ++t) trees.emplace_back(c.lengths.data() + 256 * t, c.tree > 1);
}

}  // namespace qelmix
