// tcm blocks, over every model this build has (the mode is fixed at build
// time by VORN_FUZZ_ROUND_TRIP). The codec-level targets need a whole tcm
// name to be makeable; these reach each built model on its own, so they
// cover what exists now and every size added later without a change here.
//
// Two kinds of case, picked by the first input byte from a list made at
// start-up:
//   block  a whole block (header, filtered length, payload) through
//          tcm::DecodeBlock, for each algorithm type whose model is built
//          (store and Wav16 always), except the types that carry the
//          network (9 and 10): building the network takes seconds under
//          the sanitizers, so it is left to the codec's tests;
//   model  a context-mixing model built directly for each built size,
//          without the network, through compress and decompress; this is
//          the only way to the 14-input model without the network.
// Memory levels 0 and 1 only (0 for the models alone), small blocks, and
// models kept across inputs keep each input quick.
//
// Input: the pick byte, a settings byte (LZP, profile, filter, line wrap,
// memory level), then
//   decode:     the decoded size (InputCursor::Size), a byte added to the
//               stored length (stretch headers of a detect-per-block
//               block), and the payload; every call ends with true or
//               false, a block that decodes has exactly the decoded size,
//               and a block's heap stays within DecodeMemory;
//   round trip: the data, which must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/leb128.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/header.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/seekable_reader.h"
#include "engine/codec_registry.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

constexpr u64 kMaxRaw = (1 << 13) - 1;

struct Case {
  bool block;
  int type_or_inputs;  // algorithm type of a block, inputs of a model
};

std::vector<Case> g_cases;

constexpr tcm::Profile kProfiles[8] = {tcm::Profile::kText,   tcm::Profile::kBinary, tcm::Profile::kWave,
                                       tcm::Profile::kSimple, tcm::Profile::kDetect, tcm::Profile::kDetect,
                                       tcm::Profile::kText,   static_cast<tcm::Profile>(42)};

struct BlockSettings {
  bool lzp;
  tcm::Profile profile;
  int filter;  // 0 none, 2 x86 (the others need dictionary files)
  bool line_wrap;
  u8 mem_level;
};

BlockSettings ReadSettings(u8 b) {
  return BlockSettings{(b & 1) != 0, kProfiles[(b >> 1) & 7], (b & 0x10) ? tcm::kFilterX86 : tcm::kFilterNone,
                  (b & 0x20) != 0, static_cast<u8>((b >> 6) & 1)};
}

std::vector<u8> HeaderBytes(int type, const BlockSettings& s) {
  return {s.mem_level,
          static_cast<u8>(type),
          static_cast<u8>(s.lzp ? 1 : 0),
          static_cast<u8>(s.filter | (s.line_wrap ? 0x40 : 0)),
          static_cast<u8>(s.profile),
          0xE8,  // wmix entries 1000
          0x07};
}

tcm::Algorithm Header(const std::vector<u8>& bytes) {
  tcm::ReadMemoryStream in(bytes.data(), bytes.data() + bytes.size());
  return tcm::Algorithm(&in);
}

std::unique_ptr<tcm::Compressor> NewModel(int inputs, const BlockSettings& s) {
  tcm::CmSettings c;
  c.inputs = inputs;
  c.mem_level = s.mem_level;
  c.lzp = s.lzp;
  c.profile = s.profile;
  c.wmix = inputs == 15;
  c.wmix_entries = 1000;
  c.memory_limit = u64{1} << 30;
  return tcm::MakeCmModel(c);
}

// One model per size and settings, kept across inputs: every coding call
// starts from a freshly initialised state, so reuse changes nothing but
// the cost of the tables' first allocation (which dominates small blocks).
tcm::Compressor* Model(int inputs, BlockSettings s) {
  static std::map<u32, std::unique_ptr<tcm::Compressor>> models;
  // Few distinct models, so that most inputs find theirs: the lowest
  // memory level, and every profile a model treats as binary as binary.
  s.mem_level = 0;
  if (s.profile != tcm::Profile::kText && s.profile != tcm::Profile::kSimple &&
      s.profile != tcm::Profile::kDetect) {
    s.profile = tcm::Profile::kBinary;
  }
  const u32 key = static_cast<u32>(inputs) << 16 | static_cast<u32>(s.profile) << 8 | u32{s.mem_level} << 1 |
                  (s.lzp ? 1u : 0u);
  auto it = models.find(key);
  if (it == models.end()) {
    if (models.size() == 12) models.clear();  // some 50 MB each
    it = models.emplace(key, NewModel(inputs, s)).first;
  }
  return it->second.get();
}

std::vector<u8> ModelDecode(tcm::Compressor& model, const u8* coded, u64 size, u64 max) {
  tcm_test::SeekableReader in(coded, size);
  std::vector<u8> out;
  tcm::WriteVectorStream sink(&out);
  model.decompress(&in, &sink, max);
  return out;
}

void DecodeOne(const Case& c, const BlockSettings& s, InputCursor& in) {
  const u64 raw = in.Size(kMaxRaw);
  const u64 extra = in.U8();
  if (c.block) {
    std::vector<u8> block = HeaderBytes(c.type_or_inputs, s);
    PutLeb128(block, raw + extra);
    const std::vector<u8> payload = in.Take(in.Left());
    block.insert(block.end(), payload.begin(), payload.end());
    std::vector<u8> out(raw == 0 ? 1 : raw);
    const u64 estimate = DecoderFor(3)->DecodeMemory(block.data(), block.size(), raw);
    tcm::CallReport report;
    HeapMeter::Start();
    tcm::DecodeBlock(block.data(), block.size(), out.data(), raw, nullptr, tcm::BlockEnvironment{}, &report);
    const u64 peak = HeapMeter::Stop();
    Check(peak <= estimate + kHeapMarginBytes,
          "tcm block took " + std::to_string(peak) + " heap bytes, estimate " + std::to_string(estimate));
    return;
  }
  tcm::Compressor* model = Model(c.type_or_inputs, s);
  if (model == nullptr) return;
  const u64 max = raw + extra;
  try {
    const std::vector<u8> out = ModelDecode(*model, in.data(), in.Left(), max);
    Check(out.size() <= max, "model decoded more than asked");
    Check(s.profile == tcm::Profile::kDetect || out.size() == max, "model decoded another size");
  } catch (const tcm::Failure&) {
    // A refused block is a clean end.
  }
}

void RoundTripOne(const Case& c, const BlockSettings& s, InputCursor& in) {
  const std::vector<u8> data = in.Take(kMaxRaw);
  if (c.block) {
    std::vector<u8> block;
    tcm::CallReport report;
    const bool encoded = tcm::EncodeWithHeader(Header(HeaderBytes(c.type_or_inputs, s)), data.data(), data.size(),
                                               nullptr, block, &report);
    // Wav16 codes only frames whose steps it can represent; every other
    // type takes any data.
    if (!encoded && c.type_or_inputs == 1) return;
    Check(encoded, "type " + std::to_string(c.type_or_inputs) + " does not encode: " + report.error);
    std::vector<u8> back(data.size() + 1);
    const bool decoded = tcm::DecodeBlock(block.data(), block.size(), back.data(), data.size(), nullptr,
                                          tcm::BlockEnvironment{}, &report);
    Check(decoded, "type " + std::to_string(c.type_or_inputs) + " does not decode its block: " + report.error);
    Check(data.empty() || std::memcmp(back.data(), data.data(), data.size()) == 0,
          "type " + std::to_string(c.type_or_inputs) + ": the block comes back different");
    return;
  }
  tcm::Compressor* model = Model(c.type_or_inputs, s);
  if (model == nullptr) return;
  tcm::ReadMemoryStream source(data.data(), data.data() + data.size());
  std::vector<u8> coded;
  tcm::WriteVectorStream sink(&coded);
  model->compress(&source, &sink, ~u64{0});
  const u64 symbols = data.size() + model->extra_symbols();
  const std::vector<u8> back = ModelDecode(*model, coded.data(), coded.size(), symbols);
  Check(back == data, std::to_string(c.type_or_inputs) + "-input model: the data comes back different");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7}) {
    if (type <= 1 || tcm::CmModelBuilt(tcm::Algorithm::CmInputs(type, tcm::kFilterNone))) {
      g_cases.push_back({true, type});
    }
  }
  for (int inputs : {3, 4, 6, 11, 13, 14, 15}) {
    if (tcm::CmModelBuilt(inputs)) g_cases.push_back({false, inputs});
  }
  Check(g_cases.size() > 2, "no context-mixing model is built");
  // One model of each size codes a little first, so that the one-time
  // tables are in place before the heap of the first input is metered.
  std::vector<u8> warm(300, 'a');
  for (const Case& c : g_cases) {
    if (c.block) continue;
    std::unique_ptr<tcm::Compressor> model = NewModel(c.type_or_inputs, BlockSettings{});
    if (model == nullptr) continue;
    tcm::ReadMemoryStream in(warm.data(), warm.data() + warm.size());
    tcm::VoidWriteStream out;
    model->compress(&in, &out, ~u64{0});
  }
  HeapMeter::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  const Case& c = g_cases[in.U8() % g_cases.size()];
  const BlockSettings s = ReadSettings(in.U8());
  if (VORN_FUZZ_ROUND_TRIP) {
    RoundTripOne(c, s, in);
  } else {
    DecodeOne(c, s, in);
  }
  return 0;
}
