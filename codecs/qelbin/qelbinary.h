// The qelbin stream: one buffer as a self-describing byte string.
//
//   "QBIN", version 2, filter id (0..11), codec id (0..2), flags 0,
//   varints: input size, filtered size, block count (1..16),
//            per block its raw size and packed size,
//   then the blocks' payloads in order.
//
// A filter is applied to the whole buffer ("dotnet", "bmp"; "dotnet" is
// verified and dropped when it does not invert) or to each block from
// position 0. Blocks are coded independently, on up to `threads` threads;
// the automatic block count keeps long-range repeats in one block.
//
// Every malformed stream is reported as std::runtime_error with a message
// beginning "qelbin: "; the codecs add their own. Cancellation arrives as
// vorn::Cancelled from the CM coder. Nothing is kept between calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "codecs/qelbin/cm_config.h"

namespace qelbin {

inline constexpr u8 kVersion = 2;
inline constexpr int kMaxBlocks = 16;

struct QelBinConfig {
  u8 filter = 0;
  u8 codec = 2;
  int blocks = 0;   // 0 or less: automatic
  int threads = 1;  // also caps the automatic block count
  int level = 1;
  int ctx = 0;      // 0 automatic, 1 x86, 2 word
  int x86mode = 0;  // 0 automatic, 1 32-bit, 2 64-bit
  // Bytes coded and the cancel flag; may be null. Only the calling thread
  // touches it: blocks coded at once report through vorn::ProgressShares.
  vorn::Progress* progress = nullptr;
  // Model memory the blocks coded at once may take together; 0: no bound.
  // Only the number of blocks coded at once follows it (at least one), so
  // the stream's bytes never depend on it.
  u64 model_budget = 0;
};

struct QelBinStageMetric {
  std::string name;
  u64 in = 0;
  u64 out = 0;
  double ms = 0;
};

struct QelBinMetrics {
  std::vector<QelBinStageMetric> stages;
  u64 header_bytes = 0;
};

void put_varint(std::vector<u8>& out, u64 v);
// Throws "qelbin: truncated header" / "qelbin: malformed varint".
u64 get_varint(const u8* data, u64 n, u64& pos);

// The input size a stream states; throws "qelbin: bad magic" and varint
// errors, and looks at nothing else.
u64 DecodedSize(const u8* data, u64 n);

int FilterIdOf(const std::string& name);
int qelbin_codec_id(const std::string& name);
const char* qelbin_filter_name(int id);
const char* qelbin_codec_name(int id);
std::string qelbin_filter_choices();
std::string qelbin_codec_choices();

std::vector<u8> Compress(const u8* data, u64 n, QelBinMetrics& metrics,
                                const QelBinConfig& config);
std::vector<u8> Compress(const std::vector<u8>& data, QelBinMetrics& metrics,
                                const QelBinConfig& config);

// Fills exactly out_n bytes of out, or throws. metrics and config_out may
// be null; config_out gets the filter and codec ids before any size is read.
void DecompressInto(const u8* data, u64 n, u8* out, u64 out_n, QelBinMetrics* metrics,
                            QelBinConfig* config_out, int threads, vorn::Progress* progress);
std::vector<u8> Decompress(const std::vector<u8>& data, QelBinMetrics* metrics,
                                  QelBinConfig* config_out, int threads);

// The model memory each block of a stream needs to decode (the CM tables
// its header asks for, the o1 table), read from the block headers alone;
// throws as the reader does for a malformed stream or CM header.
std::vector<u64> BlockMemory(const u8* data, u64 n, u64 out_n);

// How many blocks to code at once, at most `threads`: as many of the
// largest models as fit in `budget` together (0: no bound), at least one.
int ThreadsWithin(std::vector<u64> memory, int threads, u64 budget);

// Whether a block looks like x86 machine code (4 MiB samples of larger ones).
bool block_is_x86_code(const u8* p, u64 n);
// The stream's context profile: 0 x86, 1 word, -1 each block decides.
int stream_profile_of(int ctx, u8 filter, const u8* data, u64 n, int& x86mode);
// fn(0..count-1) on up to `threads` threads; the first exception is
// rethrown after all threads are joined, and untaken indexes are skipped.
void parallel_for(int count, int threads, const std::function<void(int)>& fn);

}  // namespace qelbin
