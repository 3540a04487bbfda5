// The CM block header and the parameters it carries.
//
// A CM block is 7 header bytes, K kind codes and the range-coded payload:
//   0 K (1..8)   1 bits (10..24)   2 lr (1..31)
//   3 flags: bit 0 x64, bit 1 mixsel 1, bit 2 direct, bit 4 mixsel 2
//   4 ht (10..26)   5 minlen (3..8)   6 flag (0..255, 0 = off)
//   7.. K kind codes, then the payload.
// Every parameter that changes the coded bits is in the header, so the
// decoder reads no settings of its own. The tuning variables QELBIN_CM_*
// are read once per process; a value that is not a number (or a kind list
// of no or more than eight kinds) counts as unset. QELBIN_CM_KBITS would
// change the tables without being recorded, so it is not honoured.
#pragma once

#include <string>
#include <vector>

#include "base/cancel.h"
#include "codecs/qelbin/qel_support.h"

namespace qelbin {

// What a block codec of the stream receives for one block.
struct QelCodecOptions {
  int x86mode = 0;  // 1: the block is 32-bit x86 code
  int level = 1;    // 0..2
  int profile = 0;  // 1: word profile, else the x86 profile
  vorn::Progress* progress = nullptr;  // this block's thread's; may be null
};

struct Params {
  i32 bits = 18;
  i32 lr = 20;
  i32 ht = 22;
  i32 minlen = 6;
  i32 flag = 0;
  bool x64 = true;
  bool direct = true;
  i32 mixsel = 1;
};

inline constexpr u64 kCmHeaderBytes = 7;
// Both coding loops report progress and poll the cancel flag this often.
inline constexpr u64 kCmChunkBytes = 65536;
inline constexpr int kCmMaxKinds = 8;
// A model above this size is never written and never built: the encoder
// narrows its tables until the model fits, the decoder refuses the block.
inline constexpr u64 kCmMaxModelBytes = u64{512} << 20;

// The code bytes of a comma-separated kind list ("1,2,3,x1,x2,m1"); empty
// items are skipped. Any count is returned; callers check 1..8.
std::vector<u8> parse_kinds(const std::string& list);

// The leading decimal integer of s (blanks, one sign), saturated; false
// when s does not start with a number.
bool leading_int(const char* s, i64& value);

// The configuration of one block: its kind codes and Params, from the
// options and the tuning variables. Never fails.
void make_config(const QelCodecOptions& options, std::vector<u8>& kinds, Params& params);

// The same from explicit settings, for tests: `env(name)` gives a
// variable's value or null. Throws "qelbin: QELBIN_CM_CTX needs 1..8 kinds"
// for a kind list of the wrong length.
using EnvLookup = const char* (*)(const char* name);
void make_config_with(const QelCodecOptions& options, EnvLookup env, std::vector<u8>& kinds,
                      Params& params);

// Table sizes of a block of n bytes: the block bits B (10..30, 2^B >= n),
// log2 of the bucket count of a context of `kind` (`direct` set when the
// table is indexed directly), and log2 of the match table's entries.
int cm_block_bits(u64 n);
int cm_table_bits(u8 kind, const Params& params, int block_bits, bool& direct);
int cm_match_bits(const Params& params, int block_bits);

// Bytes of the tables a Model<K> builds for a block of n bytes.
u64 cm_model_bytes(const u8* kinds, int k, const Params& params, u64 n);

// The cost dump path (QELBIN_CM_COST) or null; the trace switch
// (QELBIN_CM_TRACE); the next-byte prefetch switch (QELBIN_CM_PFN).
const char* cm_cost_path();
bool cm_trace();
bool cm_prefetch_next();

}  // namespace qelbin
