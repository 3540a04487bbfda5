// Filling large tables with a repeated value or row.
//
// A model table of many MiB filled element by element costs little in a
// release build, where the loop is vectorised, but a call per element in a
// coverage-instrumented one (the fuzz targets), where setting up the models
// of a decoder then costs more than decoding a small block. Doubling copies
// do the same in a few dozen memcpy calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vorn {

// Fills p[prefix..count) with copies of p[0..prefix), in order, so that
// p[i] == p[i % prefix]. REQUIRES: prefix > 0 or count == 0.
template <class T>
void RepeatPrefix(T* p, std::size_t count, std::size_t prefix) {
  static_assert(std::is_trivially_copyable_v<T>);
  for (std::size_t done = std::min(prefix, count); done < count;) {
    const std::size_t n = std::min(done - done % prefix, count - done);
    std::memcpy(p + done, p, n * sizeof(T));
    done += n;
  }
}

// Sets p[0..count) to `value`.
template <class T>
void FillRepeated(T* p, std::size_t count, T value) {
  const std::size_t first = std::min<std::size_t>(count, 64);
  std::fill(p, p + first, value);
  RepeatPrefix(p, count, first);
}

}  // namespace vorn
