// Settling the CM parameters of a block, and the sizes they give the model.
#include "codecs/qelbin/cm_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qelbin {

namespace {

// Per-level defaults of bits and ht, indexed by the level that Settle clamps to 0..2. A set
// QELBIN_CM_BITS or QELBIN_CM_HT overrides them.
constexpr int kLevelBits[3] = {16, 18, 22};
constexpr int kLevelHt[3] = {20, 22, 22};
// Default kind lists. The x86 list parses to {1,2,3,101,102,107}; the word list ("w3" = 108+3,
// "w8" = 108+8) parses to {1,2,3,111,116,107}.
constexpr const char* kX86Kinds = "1,2,3,x1,x2,m1";
constexpr const char* kWordKinds = "1,2,3,w3,w8,m1";

// A variable's number: none when unset or not a number.
std::optional<i64> Number(EnvLookup env, const char* name) {
  const char* v = env(name);
  i64 value = 0;
  // Only the leading digits count, so "12abc" gives 12. An unset variable or "abc" gives none, and
  // Settle then uses its default.
  if (v == nullptr || !leading_int(v, value)) return std::nullopt;
  return value;
}

// Clamps in 64 bits before narrowing, so a value saturated at 2^40 becomes hi instead of wrapping
// in i32.
i32 Clamp(i64 v, i32 lo, i32 hi) { return static_cast<i32>(std::clamp<i64>(v, lo, hi)); }

// Adapts getenv to EnvLookup, so Number serves both the process snapshot and the test lookups.
const char* ProcessEnv(const char* name) { return std::getenv(name); }

// The process's tuning variables, read once: the configuration of every
// block is computed from this snapshot, never from a later environment.
struct Snapshot {
  std::string ctx;
  bool ctx_set = false;
  std::optional<i64> bits, lr, x64, mixsel, direct, ht, minlen, flag;
  std::string cost;
  bool cost_set = false;
  bool trace = false;
  bool pfn = false;
};

const Snapshot& Env() {
  // A function-local static is initialised once, even with concurrent callers, so every block sees
  // the same values.
  static const Snapshot snapshot = [] {
    Snapshot s;
    if (const char* v = std::getenv("QELBIN_CM_CTX")) {
      const std::vector<u8> kinds = parse_kinds(v);
      // A list of no or too many kinds falls back to the profile's list.
      if (!kinds.empty() && kinds.size() <= kCmMaxKinds) {
        s.ctx = v;
        s.ctx_set = true;
      }
    }
    s.bits = Number(ProcessEnv, "QELBIN_CM_BITS");
    s.lr = Number(ProcessEnv, "QELBIN_CM_LR");
    s.x64 = Number(ProcessEnv, "QELBIN_CM_X64");
    s.mixsel = Number(ProcessEnv, "QELBIN_CM_MIXSEL");
    s.direct = Number(ProcessEnv, "QELBIN_CM_DIRECT");
    s.ht = Number(ProcessEnv, "QELBIN_CM_HT");
    s.minlen = Number(ProcessEnv, "QELBIN_CM_MINLEN");
    s.flag = Number(ProcessEnv, "QELBIN_CM_FLAG");
    if (const char* v = std::getenv("QELBIN_CM_COST")) {
      s.cost = v;
      s.cost_set = true;
    }
    // Tracing needs only the variable to be present; PFN needs a nonzero number.
    s.trace = std::getenv("QELBIN_CM_TRACE") != nullptr;
    const std::optional<i64> pfn = Number(ProcessEnv, "QELBIN_CM_PFN");
    s.pfn = pfn.has_value() && *pfn != 0;
    return s;
  }();
  return snapshot;
}

// Params from the options and the given numbers; kinds already settled.
void Settle(const QelCodecOptions& options, const Snapshot& s, Params& p) {
  // A level outside 0..2 is clamped, so level 5 uses the level-2 defaults: bits 22, ht 22.
  const int level = std::clamp(options.level, 0, 2);
  const bool word = options.profile == 1;
  p.bits = s.bits ? Clamp(*s.bits, 10, 24) : kLevelBits[level];
  p.lr = s.lr ? Clamp(*s.lr, 1, 31) : 20;
  // Unless overridden, x64 is on for everything except blocks marked as 32-bit x86.
  p.x64 = s.x64 ? *s.x64 != 0 : options.x86mode != 1;
  // A value of 7 gives 2, 1 gives 1, and 0 or a negative gives 0. When unset, the word profile
  // uses 2 and the x86 profile uses 1.
  p.mixsel = s.mixsel ? (*s.mixsel >= 2 ? 2 : *s.mixsel == 1 ? 1 : 0) : (word ? 2 : 1);
  p.direct = s.direct ? *s.direct != 0 : true;
  // The clamp to 10..26 covers the level default as well as a set value, so QELBIN_CM_HT=30 gives
  // 26.
  p.ht = Clamp(s.ht ? *s.ht : kLevelHt[level], 10, 26);
  p.minlen = s.minlen ? Clamp(*s.minlen, 3, 8) : 6;
  p.flag = s.flag ? Clamp(*s.flag, 0, 255) : 0;
}

}  // namespace

bool leading_int(const char* s, i64& value) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  i64 v = 0;
  // Taking the min at each step keeps v at or below 2^40, so v * 10 cannot overflow i64. A long
  // digit run such as "99999999999999" saturates at 2^40.
  for (; *s >= '0' && *s <= '9'; ++s) v = std::min<i64>(v * 10 + (*s - '0'), i64{1} << 40);
  value = negative ? -v : v;
  return true;
}

std::vector<u8> parse_kinds(const std::string& list) {
  std::vector<u8> codes;
  std::size_t start = 0;
  // Using `<=` lets the item after the last comma be read. "1,,2" gives {1,2}; an empty list gives
  // no codes.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    i64 base = 0;
    const char* rest = item.c_str();
    // A prefix letter sets a base that is added to the number after it, e.g. "x1" gives 101 and
    // "m1" gives 107.
    switch (item[0]) {
      case 'x': base = 100, ++rest; break;
      case 's': base = 104, ++rest; break;
      case 'm': base = 106, ++rest; break;
      case 'w': base = 108, ++rest; break;
      default: break;
    }
    i64 n = 0;
    // A prefix with no number after it counts as its base alone, so "x" gives 100.
    if (!leading_int(rest, n)) n = 0;
    // Codes are cut to 8 bits: "300" gives 44 and "-1" gives 255.
    codes.push_back(static_cast<u8>(static_cast<u64>(base + n) & 0xFF));
  }
  return codes;
}

void make_config_with(const QelCodecOptions& options, EnvLookup env, std::vector<u8>& kinds,
                      Params& params) {
  Snapshot s;
  if (const char* v = env("QELBIN_CM_CTX")) {
    s.ctx = v;
    s.ctx_set = true;
  }
  s.bits = Number(env, "QELBIN_CM_BITS");
  s.lr = Number(env, "QELBIN_CM_LR");
  s.x64 = Number(env, "QELBIN_CM_X64");
  s.mixsel = Number(env, "QELBIN_CM_MIXSEL");
  s.direct = Number(env, "QELBIN_CM_DIRECT");
  s.ht = Number(env, "QELBIN_CM_HT");
  s.minlen = Number(env, "QELBIN_CM_MINLEN");
  s.flag = Number(env, "QELBIN_CM_FLAG");
  // Unlike Env, the override's kind count is not checked before use, so a bad count throws below.
  // COST, TRACE and PFN are not read here.
  kinds = parse_kinds(s.ctx_set ? s.ctx : options.profile == 1 ? kWordKinds : kX86Kinds);
  if (kinds.empty() || kinds.size() > kCmMaxKinds)
    throw std::runtime_error("qelbin: QELBIN_CM_CTX needs 1..8 kinds");
  Settle(options, s, params);
}

void make_config(const QelCodecOptions& options, std::vector<u8>& kinds, Params& params) {
  const Snapshot& s = Env();
  // Env keeps an override only if it has 1..8 kinds, and each default list has six, so no count
  // check is needed.
  kinds = parse_kinds(s.ctx_set ? s.ctx : options.profile == 1 ? kWordKinds : kX86Kinds);
  Settle(options, s, params);
}

int cm_block_bits(u64 n) {
  // For example, n = 1025 gives 11 and n = 3000 gives 12 (2^12 = 4096). Any n above 2^30 gives 30.
  if (n <= 1024) return 10;
  for (int b = 11; b <= 30; ++b)
    if ((u64{1} << b) >= n) return b;
  return 30;
}

int cm_table_bits(u8 kind, const Params& params, int block_bits, bool& direct) {
  // Hashed tables are capped at 2^(B+1) buckets. For a 1000-byte block, B = 10 and the cap is 11,
  // so kind 2 with bits 18 gets 11.
  const int cap = block_bits + 1;
  direct = false;
  // Direct tables for kinds 1 and 107 have fixed sizes of 13 and 17 bits, whatever the block size
  // and params.bits.
  if (params.direct && kind == 1) {
    direct = true;
    return 13;
  }
  if (params.direct && kind == 107) {
    direct = true;
    return 17;
  }
  switch (kind) {
    case 1: return std::min(cap, 13);
    case 2: return std::min({params.bits, 18, cap});
    case 101:
    case 107:
    case 108: return std::min(cap, 16);
    default: return std::min(params.bits, cap);
  }
}

int cm_match_bits(const Params& params, int block_bits) {
  return std::max(10, std::min(block_bits, params.ht));
}

u64 cm_model_bytes(const u8* kinds, int k, const Params& params, u64 n) {
  // Example: the default x86 kinds at level 1 on a 1 MiB block (B = 20). The contexts take
  // 0.25+8+8+2+8+4 MiB, the match table 4 MiB (2^20 entries) and the mixer 1 MiB, for a total of
  // 35.25 MiB.
  const int block_bits = cm_block_bits(n);
  u64 total = 0;
  for (int j = 0; j < k; ++j) {
    bool direct = false;
    total += u64{32} << cm_table_bits(kinds[j], params, block_bits, direct);
  }
  total += u64{4} << cm_match_bits(params, block_bits);
  // Matches Model's weight array: 256 * sets rows of W i16 lanes, where W is 8 for up to six
  // kinds.
  const u64 sets = params.mixsel == 0 ? 4 : 256;
  const u64 lanes = k <= 6 ? 8 : 16;
  total += 2 * 256 * sets * lanes;
  return total;
}

// Points into the snapshot, which lives until the process exits.
const char* cm_cost_path() { return Env().cost_set ? Env().cost.c_str() : nullptr; }
bool cm_trace() { return Env().trace; }
bool cm_prefetch_next() { return Env().pfn; }

}  // namespace qelbin
