// The fixed-width integer names every layer uses. Declared once here, in
// namespace vorn; a codec's or filter's own namespace takes them all with
// `using namespace vorn::integers;` (they live in an inline namespace, so
// `vorn::u8` names them too).
#pragma once

#include <cstdint>

namespace vorn {
inline namespace integers {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

}  // namespace integers
}  // namespace vorn
