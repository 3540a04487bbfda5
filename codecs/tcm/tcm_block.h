// One tcm block, as the codec adapter writes and reads it:
//
//   the block header (header.h: five bytes and the LEB128 wmix entries),
//   LEB128 of the filtered length (the bytes the filter stage hands the
//   model; the block length without a filter),
//   the model's output.
//
// These functions are the adapter's work; the Codec object only adds the
// name and the estimates. Each reports failure as false with a short
// message in report->error that begins with "tcm: " ("cancelled" when it
// was stopped), and the filters' informational lines in report->notes;
// none throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/interfaces.h"
#include "base/records.h"
#include "codecs/tcm/header.h"

namespace tcm {

// What a codec name asks for.
struct TcmSettings {
  int level = 5;  // 1 turbo, 2 fast, 3 mid, 4 high, 5 max
  int mem = 6;    // memory level 0..11
  int mode = 0;   // 0 plain, 1 max (network level 1), 2 supermax (level 2)
};

// The settings of a "tcm-..." name; none when the name is not one.
std::optional<TcmSettings> ParseTcmName(const std::string& name);
// Whether every model the blocks of these settings may need is built.
bool SettingsEncodable(const TcmSettings& settings);

// The header the codec writes for a block of n bytes.
Algorithm HeaderFor(const TcmSettings& settings, bool text, u64 n);

// Blocks up to this size are coded in memory by the streaming forms too.
inline constexpr u64 kOneShotBytes = 33554432;
// The smallest block that keeps the network model.
inline constexpr u64 kNetworkMinBlock = 4194304;

struct CallReport {
  std::string error;
  Notes notes;
};

// Where a block finds what is not in it: the folder of the wmix word lists.
struct BlockEnvironment {
  std::filesystem::path dictionary_dir;
};
// The folder of the running executable.
BlockEnvironment DefaultEnvironment();

u64 EncodeMemoryOf(const TcmSettings& settings, u64 n);
// From the first head_len bytes of a block (memory level, algorithm type).
u64 DecodeMemoryOf(const u8* head, u64 head_len, u64 raw);
// The most DecodeMemoryOf gives for a block of n bytes these settings code,
// text or not.
u64 OwnDecodeMemoryOf(const TcmSettings& settings, u64 n);

// Appends one block coded with `header` (any header, for tests of the
// decode-only filters and models); out keeps its length on failure.
bool EncodeWithHeader(Algorithm header, const u8* src, u64 n, vorn::Progress* progress,
                      std::vector<u8>& out, CallReport* report);
bool EncodeBlock(const TcmSettings& settings, const u8* src, u64 n, const vorn::BlockHint& hint,
                 std::vector<u8>& out, CallReport* report);
bool DecodeBlock(const u8* src, u64 n, u8* dst, u64 raw, vorn::Progress* progress,
                 const BlockEnvironment& env, CallReport* report);
bool EncodeBlockStream(const TcmSettings& settings, vorn::ByteSource& source, u64 n,
                       const vorn::BlockHint& hint, vorn::ByteSink& sink, CallReport* report);
bool DecodeBlockStream(vorn::ByteSource& source, u64 n, vorn::ByteSink& sink, u64 raw,
                       vorn::Progress* progress, const BlockEnvironment& env, CallReport* report);

}  // namespace tcm
