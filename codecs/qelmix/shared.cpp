#include "codecs/qelmix/shared.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/repeat_fill.h"

namespace qelmix {

namespace {

// `count` probabilities of one half; with `fill` clear, the rows are set
// as they are first used (Shared::o2_row).
vorn::LargeArray<u16> Probabilities(std::size_t count, bool fill) {
  vorn::LargeArray<u16> a(count, false);
  if (!a) throw std::bad_alloc();
  if (fill) vorn::FillRepeated(a.get(), count, u16{0x8000});
  return a;
}

}  // namespace

Shared::Shared(const Config& c) : o1(Probabilities(65536, true)), o2(Probabilities(16777216, false)) {
  for (size_t i = 0; i < c.views.size(); ++i) {
    tables.push_back(std::make_unique<HTable>(view_table_bits(c, i)));
  }
  const int k = c.tree == 3 ? 256 : 1;
  if (c.lengths.size() < 256u * k) throw std::runtime_error("qelmix: bad header");
  trees.reserve(k);
  for (int t = 0; t < k; ++t) trees.emplace_back(c.lengths.data() + 256 * t, c.tree > 1);
}

}  // namespace qelmix
