// The codec adapter: names, planning answers, and the Encode and Decode
// contract (false, never an exception; cancellation through Progress).
#include "codecs/qelmix/codec_qelmix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace vorn {
namespace {

std::vector<u8> Code(size_t n) {
  const std::string line = "for (int i = 0; i < n; ++i) total += weight[i] * input[i];\n";
  std::vector<u8> t;
  while (t.size() < n) t.insert(t.end(), line.begin(), line.end());
  t.resize(n);
  return t;
}

TEST(QelmixCodec, NamesAndPlanning) {
  for (const char* name : {"qelmix", "qelmix-p", "qelmix-t", "qelmix-b"}) {
    const std::unique_ptr<Codec> c = MakeQelmixCodec(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->Name(), name);
    EXPECT_EQ(c->Id(), 6);
    EXPECT_EQ(c->MaxBlock(), 0x8000000u);
    EXPECT_TRUE(c->Traits().utf16_filter_pays);
  }
  for (const char* name : {"Qelmix", "qelmix ", "qelmix-x", "qelmix-P"}) {
    EXPECT_EQ(MakeQelmixCodec(name), nullptr) << name;
  }
  const std::unique_ptr<Codec> plain = MakeQelmixCodec("qelmix");
  const std::unique_ptr<Codec> p = MakeQelmixCodec("qelmix-p");
  EXPECT_EQ(plain->EncodeMemory(0x8000000), 0x20000000u);
  EXPECT_EQ(p->EncodeMemory(0x8000000), 0x50000000u);
  EXPECT_EQ(plain->ThreadsFor(u64{1} << 30), 1);
  constexpr u64 MiB = 1 << 20;
  const int h = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  EXPECT_EQ(p->ThreadsFor(47 * MiB), 1);
  EXPECT_EQ(p->ThreadsFor(48 * MiB), std::min(2, h));
  EXPECT_EQ(p->ThreadsFor(100 * MiB), std::min(4, h));
  EXPECT_DOUBLE_EQ(plain->Speed(true), 7.0);
  EXPECT_DOUBLE_EQ(plain->Speed(false), 3.0);
  // The decoder's estimate bounds a stream by its head: a default header
  // gets the plain allowance, a parts header one model per part.
  EXPECT_EQ(plain->DecodeMemory(nullptr, 0, 1000), 2000u + 0x10000000);
  const u8 parts_head[6] = {'Q', 'M', 'X', 'B', 1, 3};
  EXPECT_EQ(plain->DecodeMemory(parts_head, 6, 1000), 2000u + 3 * u64{0x10000000});
}

TEST(QelmixCodec, EncodeDecodeContract) {
  const std::unique_ptr<Codec> c = MakeQelmixCodec("qelmix");
  BlockHint hint;
  hint.text = 1;
  std::vector<u8> out = {9, 9};
  EXPECT_FALSE(c->Encode(nullptr, 0, hint, out));
  EXPECT_EQ(out, (std::vector<u8>{9, 9}));
  const u8 one = 'x';
  ASSERT_TRUE(c->Encode(&one, 1, hint, out));
  EXPECT_EQ(out[0], 9);
  u8 back = 0;
  EXPECT_TRUE(c->Decode(out.data() + 2, out.size() - 2, &back, 1, nullptr));
  EXPECT_EQ(back, 'x');

  const std::vector<u8> text = Code(100000);
  std::vector<u8> payload;
  std::atomic<u64> done{0};
  std::atomic<bool> cancel{false};
  Progress progress{&done, &cancel, 0};
  hint.progress = &progress;
  ASSERT_TRUE(c->Encode(text.data(), text.size(), hint, payload));
  EXPECT_EQ(progress.bytes, text.size());
  EXPECT_LT(payload.size(), text.size() / 10);
  std::vector<u8> dst(text.size() + 1);
  const Codec* decoder = c.get();
  EXPECT_FALSE(decoder->Decode(payload.data(), payload.size(), dst.data(), text.size() + 1, nullptr));
  EXPECT_FALSE(decoder->Decode(payload.data(), payload.size(), dst.data(), text.size() - 1, nullptr));
  Progress back_progress{&done, &cancel, 0};
  ASSERT_TRUE(decoder->Decode(payload.data(), payload.size(), dst.data(), text.size(), &back_progress));
  EXPECT_TRUE(std::equal(text.begin(), text.end(), dst.begin()));
  EXPECT_EQ(back_progress.bytes, text.size());
  EXPECT_EQ(done.load(), 2 * text.size());

  // A set cancel flag stops both directions; the output stays as it was.
  cancel = true;
  std::vector<u8> stopped = {7};
  EXPECT_FALSE(c->Encode(text.data(), text.size(), hint, stopped));
  EXPECT_EQ(stopped, (std::vector<u8>{7}));
  Progress stopped_progress{&done, &cancel, 0};
  EXPECT_FALSE(decoder->Decode(payload.data(), payload.size(), dst.data(), text.size(), &stopped_progress));

  // Malformed payloads answer false.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{9}, size_t{20}, payload.size() / 2}) {
    EXPECT_FALSE(decoder->Decode(payload.data(), cut, dst.data(), text.size(), nullptr)) << cut;
  }
}

TEST(QelmixCodec, BinaryBlocksUseTheSixViewModel) {
  // Binary blocks go through binary mode's six-view model in every name that
  // may pick it: the automatic choice, the forced binary mode and the
  // parallel form that balanced gives large binary blocks.
  std::mt19937 rng(5);
  std::vector<u8> noise(70000);
  for (u8& b : noise) b = static_cast<u8>(rng());
  std::vector<u8> records;
  for (u32 i = 0; records.size() < 90000; ++i) {
    for (int k = 0; k < 4; ++k) records.push_back(static_cast<u8>((i * 12) >> (8 * k)));
    records.push_back(static_cast<u8>(i % 7));
    records.push_back(static_cast<u8>(rng() & 3));
  }
  for (const char* name : {"qelmix", "qelmix-b", "qelmix-p"}) {
    const std::unique_ptr<Codec> c = MakeQelmixCodec(name);
    for (const std::vector<u8>* in : {&noise, &records}) {
      SCOPED_TRACE(std::string(name) + (in == &noise ? " noise" : " records"));
      std::vector<u8> out;
      ASSERT_TRUE(c->Encode(in->data(), in->size(), BlockHint{}, out));
      ASSERT_GT(out.size(), 8u);
      // Noise is binary for the automatic choice too; the records' choice
      // is the trial's, so only the forced mode fixes their model.
      if (in == &noise || std::string(name) == "qelmix-b") {
        EXPECT_EQ(out[8], 6) << "six hashed views";
      }
      if (in == &records) {
        EXPECT_LT(out.size() * 2, in->size());
      }
      std::vector<u8> back(in->size());
      ASSERT_TRUE(MakeQelmixCodec("qelmix")->Decode(out.data(), out.size(), back.data(), back.size(), nullptr));
      EXPECT_TRUE(back == *in);
    }
  }
}

}  // namespace
}  // namespace vorn
