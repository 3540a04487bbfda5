// Freezes the stored format: the blocks that "sorb-e0", "sorb-e1" and
// "sorb-e2" write for a fixed input must not change. The designed QLFC
// tables (state tables, squash rounding), the sub-block cut, LZP and the
// coders all feed these bytes, so an edit that would make stored archives
// unreadable fails here. Do not update the values to make the test pass:
// restore the format instead.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/codec_sorb.h"
#include "engine/codec_registry.h"

namespace vorn {
namespace {

using bwt_test::Bytes;

// 300,000 bytes: two LZP chunks, two QLFC sub-blocks, auxiliary indexes;
// text with long repeats, then binary records, then random bytes.
Bytes FixedInput() {
  Bytes in = bwt_test::RepetitiveText(200000, 42);
  const Bytes binary = bwt_test::BinaryBytes(90000, 43);
  const Bytes random = bwt_test::RandomBytes(10000, 44);
  in.insert(in.end(), binary.begin(), binary.end());
  in.insert(in.end(), random.begin(), random.end());
  return in;
}

struct Pin {
  const char* name;
  size_t size;
  unsigned long crc;
};

TEST(FrozenFormat, CodedBlocksOfAFixedInput) {
  const Bytes in = FixedInput();
  ASSERT_EQ(crc32(0, in.data(), static_cast<uInt>(in.size())), 0xa026533cu) << "the input itself changed";
  const Pin pins[] = {{"sorb-e0", 49160, 0x36771463},
                      {"sorb-e1", 47698, 0x8f57c715},
                      {"sorb-e2", 45786, 0x92ce1a8d}};
  auto decoder = MakeSorbCodec("sorb-e2");
  for (const Pin& pin : pins) {
    auto c = MakeSorbCodec(pin.name);
    std::vector<u8> block;
    ASSERT_TRUE(c->Encode(in.data(), in.size(), BlockHint{}, block));
    EXPECT_EQ(block.size(), pin.size) << pin.name;
    EXPECT_EQ(crc32(0, block.data(), static_cast<uInt>(block.size())), pin.crc) << pin.name;
    Bytes back(in.size());
    ASSERT_TRUE(decoder->Decode(block.data(), block.size(), back.data(), back.size(), nullptr));
    EXPECT_TRUE(back == in);
  }
}

}  // namespace
}  // namespace vorn
