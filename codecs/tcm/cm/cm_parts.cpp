/*
 * Builds the shared coding tables once and implements three context trackers over the coded bytes.
 * The tables are a squash curve interpolated from points, the stretch curve that inverts it, a
 * renumbered bit-history state machine, initial probability rows, a bit-tree successor table and
 * an SSE row. MatchModel keeps two-way hash buckets of recent positions and follows one verified
 * match at a time; Init must run before Update. WriterState follows lines, words, sentences,
 * brackets and markup tags. DictXMLModel hashes words and open tags through the reorder
 * permutation given to Reset, which must run before Update.
 */
#include "codecs/tcm/cm/cm_parts.h"

#include <array>
#include <map>
#include <vector>

#include "codecs/tcm/cm/cm_tables.h"
#include "codecs/tcm/failure.h"

namespace tcm::cm {
namespace {

// Interpolates linearly between table points 128 apart, rounding with +64. For example, x=-2048
// gives i=0, j=0, w=0, so the result is kSquashPoints[0]. The top segment reads kSquashPoints[32],
// and the result is clamped to 1..4095.
int SquashPoint(int x) {  // x in -2048..2047
  const int i = x + 2048, j = i >> 7, w = i & 127;
  const int v = (kSquashPoints[j] * (128 - w) + kSquashPoints[j + 1] * w + 64) >> 7;
  return std::clamp(v, 1, 4095);
}

// Renumbers the built-in state machine in depth-first order from state 0.
int NumberStates(int s, std::map<int, int>& number, std::vector<std::array<int, 2>>& pairs) {
  // Memoized, so a state reached on several paths keeps its first number.
  const auto it = number.find(s);
  if (it != number.end()) return it->second;
  // The id is recorded and a placeholder pair is pushed before recursing, so cycles in the
  // transitions end at the lookup above.
  const int id = static_cast<int>(pairs.size());
  number[s] = id;
  pairs.push_back({0, 0});
  const int z = NumberStates(kBuiltInTransitions[2 * s], number, pairs);
  const int o = NumberStates(kBuiltInTransitions[2 * s + 1], number, pairs);
  pairs[id] = {z, o};
  return id;
}

// Places the 255 internal nodes of an 8-level heap-numbered bit tree (root 0, children 2n+1 and
// 2n+2) into 255 slots. node maps a slot to its tree node and slot maps a tree node back to its
// slot.
void BuildBitTree(Tables& t) {
  int node[256] = {}, slot[256] = {};
  bool reached[256] = {};
  auto place = [&](int s, int child) {
    TCM_CHECK(child < 256);
    node[s] = child;
    slot[child] = s;
  };
  // Ascending k works because every child slot is larger than its parent's, so node[k] is set
  // before it is read.
  for (int k = 0; k < 256; ++k) {
    const int n = node[k];
    // Slots 0..14 hold the top four levels. Each depth-4 node starts a 15-slot group at 15*(2k-13)
    // or 15*(2k-12); for example, k=7 gets 15 and 30, and k=14 gets 225 and 240.
    if (k <= 14) {
      place(2 * k + 1 <= 14 ? 2 * k + 1 : 15 * (2 * k - 13), 2 * n + 1);
      place(2 * k + 2 <= 14 ? 2 * k + 2 : 15 * (2 * k - 12), 2 * n + 2);
    } else {
      // Inside a group the offsets 0..6 are inner nodes with heap children, and offsets 7..14 are
      // the group's last level.
      const int d = k % 15, base = 15 * (k / 15);
      if (d <= 6) {
        if (base + 2 * d + 1 <= 255) place(base + 2 * d + 1, 2 * n + 1);
        if (base + 2 * d + 2 <= 255) place(base + 2 * d + 2, 2 * n + 2);
      }
    }
  }
  // For each node and bit, stores the slot of the child node. Larger child indices are stored with
  // bit 8 cleared, and reached demands that each inner node below the root has exactly one parent.
  for (int c = 0; c < 255; ++c) {
    const int s = slot[c];
    for (int b = 0; b < 2; ++b) {
      const int e = 2 * c + 1 + b;
      if (e <= 255) {
        if (e < 255) {
          TCM_CHECK(reached[e] == false);
          reached[e] = true;
        }
        t.bit_ctx_next[s][b] = static_cast<u16>(slot[e & 255]);
      } else {
        t.bit_ctx_next[s][b] = static_cast<u16>(e ^ 256);
      }
    }
  }
}

std::unique_ptr<Tables> BuildTables() {
  auto t = std::make_unique<Tables>();
  int sq[4096];
  for (int x = -2048; x < 2048; ++x) sq[x + 2048] = SquashPoint(x);
  int prev = 0;
  // stretch[p] becomes the smallest x whose squash exceeds p. Probabilities never exceeded map to
  // 2047 below.
  for (int x = -2048; x < 2048; ++x) {
    const int v = sq[x + 2048];
    if (v > prev) {
      for (int p = prev; p < v; ++p) t->stretch[p] = static_cast<i16>(x);
      prev = v;
    }
  }
  for (int p = prev; p < 4096; ++p) t->stretch[p] = 2047;
  // The index is x & 0x7FFF: 0..2047 are positive inputs and 30721..32767 are negative ones.
  // Larger magnitudes saturate, with 2048..16382 giving 4095 and 16383..30720 giving 1.
  for (int i = 0; i < 32768; ++i) {
    int v;
    if (i < 2048) v = sq[i + 2048];
    else if (i <= 16382) v = 4095;
    else if (i <= 30720) v = 1;
    else v = sq[i - 32768 + 2048];
    t->squash[i] = static_cast<i16>(v);
  }

  std::map<int, int> number;
  // Index 0 is a reserved entry, so the state machine's start is numbered 1. Together they must
  // make 246 states.
  std::vector<std::array<int, 2>> pairs{{1, 1}};
  NumberStates(0, number, pairs);
  TCM_CHECK(pairs.size() == 246);
  for (int s = 0; s < 256; ++s) {
    // State 0 copies state 1's transitions, and numbers 246..255 go to 0 on both bits.
    const int from = s == 0 ? 1 : s;
    for (int b = 0; b < 2; ++b) {
      t->state_trans[s][b] = static_cast<u8>(from < 246 ? pairs[from][b] : 0);
    }
  }

  // Row 0 is fixed; rows 1..7 are designed for coded size by
  // tools/tcm_initial_rows_tool.cpp; rows 8 and 9 repeat row 7.
  static constexpr u16 kInitialRows[7][256] = {
#include "codecs/tcm/cm/cm_initial_rows.inc"
  };
  std::memcpy(t->initial[0], kInitialRow0, sizeof t->initial[0]);
  for (int r = 1; r <= 7; ++r) std::memcpy(t->initial[r], kInitialRows[r - 1], sizeof t->initial[r]);
  std::memcpy(t->initial[8], t->initial[7], sizeof t->initial[8]);
  std::memcpy(t->initial[9], t->initial[7], sizeof t->initial[9]);
  for (int s = 0; s < 256; ++s) t->initial_stretch[s] = t->stretch[kInitialRow0[s]];

  BuildBitTree(*t);

  // Entry j keeps squash((j-16)*128) from bit 19 up, with 64 in the low bits; the masked index
  // handles negative inputs. Both ends are pinned to 1 and 4095.
  t->sse_row[0] = (1u << 19) | 64;
  for (int j = 1; j < 32; ++j) {
    t->sse_row[j] = (static_cast<u32>(t->squash[((j - 16) * 128) & 0x7FFF]) << 19) | 64;
  }
  t->sse_row[32] = (4095u << 19) | 64;
  return t;
}

}  // namespace

const Tables& GetTables() {
  // A function-local static, so the tables are built once on the first call, even when first calls
  // run concurrently.
  static const std::unique_ptr<Tables> tables = BuildTables();
  return *tables;
}

void MatchModel::Init(u64 buffer_size, vorn::Paging paging) {
  // Each bucket is two u32 words, and h must be a power of two for the mask. The 64 spare bytes
  // let buckets_ start on a 64-byte boundary.
  const u64 h = buffer_size / 2;
  bucket_mask_ = h - 1;
  bucket_storage_.resize(8 * h + 64, paging);
  const auto start = reinterpret_cast<std::uintptr_t>(bucket_storage_.data());
  buckets_ = reinterpret_cast<u32*>((start + 63) & ~std::uintptr_t{63});
  hash_ = 0;
  // Allocated once and reused by later Init calls. Even entries hold w and odd entries hold
  // 4095-w, shifted left by 18.
  if (!models_) models_.reset(new i32[256 * 162]);
  for (int r = 0; r < 256; ++r) {
    for (int j = 0; j < 162; ++j) {
      // For example, j=0 gives w=256, the pair 256 and 3839; j=160 gives w=2048/88=23.
      const i32 w = 2048 / (j / 2 + 8);
      models_[r * 162 + j] = (j % 2 == 0 ? w : 4095 - w) << 18;
    }
  }
  cur_ = models_.get();
  len_ = 0;
  match_pos_ = 0;
  expected_bits_ = 0;
}

void MatchModel::Update(const CyclicBuffer& buffer) {
  const u64 p = buffer.pos();
  const u8 x = buffer[p - 1];
  hash_ ^= x;
  const u32 mask = static_cast<u32>(buffer.mask());
  // Bucket words keep a position in the buffer-mask bits and hash bits above them, which reject
  // most false candidates.
  const u32 check = hash_ & ~mask;
  u32* bucket = buckets_ + 2 * (hash_ & bucket_mask_);
  const u32 s0 = bucket[0], s1 = bucket[1];
  // An active match only lengthens, saturating at kMaxIndex, and advances its position; candidates
  // are searched only when no match runs.
  if (len_ != 0) {
    if (len_ < kMaxIndex) ++len_;
    ++match_pos_;
  } else {
    // If the first candidate verifies, len_ becomes 4 and the second Search returns early.
    if ((s0 & ~mask) == check) Search(buffer, s0);
    if (s1 != s0 && (s1 & ~mask) == check) Search(buffer, s1);
  }
  // The newest position moves the previous one to the second way and drops the older.
  bucket[1] = s0;
  bucket[0] = (static_cast<u32>(p - 1) & mask) | check;
}

void MatchModel::Search(const CyclicBuffer& buffer, u64 candidate) {
  const u64 p = buffer.pos();
  // A candidate is accepted only if four bytes compare equal through Load32, and never while a
  // match of more than 3 is held.
  if (buffer.Load32(p - 5) != buffer.Load32(candidate - 4) || len_ > 3) return;
  match_pos_ = candidate;
  len_ = 4;
}

void WriterState::Update(u8 c) {
  if (c == '\n') {
    line_len_ = 0;
    line_first_ = 0;
    in_word_ = 0;
    // A newline after a sentence end or a blank line restarts the word count, which is capped at
    // 15.
    if (sentence_end_ || last_ == '\n') word_count_ = 0;
    sentence_end_ = 0;
  } else {
    if (line_len_ == 0) line_first_ = c;
    if (line_len_ != 0xFFFF) ++line_len_;
    // Clearing bit 5 folds ASCII lowercase letters onto uppercase for the letter test.
    const u8 upper = c & 0xDF;
    if (upper >= 'A' && upper <= 'Z') {
      if (!in_word_ && word_count_ != 15) ++word_count_;
      in_word_ = 1;
      sentence_end_ = 0;
    } else {
      in_word_ = 0;
      if (c == '.' || c == '!' || c == '?') {
        sentence_end_ = 1;
      } else if (c == ' ') {
        if (sentence_end_) word_count_ = 0;
        sentence_end_ = 0;
      } else {
        if (c == '"') quote_ ^= 1;
        // Quotes, apostrophes and ')' after '.', '!' or '?' keep the sentence end pending.
        if (c != '"' && c != '\'' && c != ')') sentence_end_ = 0;
      }
    }
  }

  // The innermost bracket records its first two bytes and a count saturating at 0xFFFF; its opener
  // is pushed after this, so it is not counted.
  if (depth_ > 0) {
    Bracket& top = stack_[depth_ - 1];
    if (top.count == 0) top.first = c;
    else if (top.count == 1) top.second = c;
    if (top.count != 0xFFFF) ++top.count;
  }
  const u8 opener = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : 0;
  if (opener != 0) {
    // A closer that does not match the innermost opener is ignored.
    if (depth_ > 0 && stack_[depth_ - 1].open == opener) --depth_;
  } else if (c == '(' || c == '[' || c == '{') {
    // At 32 open brackets the oldest is dropped to make room.
    if (depth_ == 32) {
      std::memmove(stack_, stack_ + 1, 31 * sizeof(Bracket));
      --depth_;
    }
    stack_[depth_++] = Bracket{c, 0, 0, 0};
  }

  if (c == '<') {
    in_tag_ = 1;
    closing_tag_ = 0;
    tag_name_done_ = 0;
    tag_hash_ = 0;
    tag_len_ = 0;
  } else if (in_tag_) {
    if (c == '>') {
      in_tag_ = 0;
      if (closing_tag_) {
        if (tag_depth_ > 0) --tag_depth_;
      } else if (last_ != '/' && tag_len_ != 0 && tag_first_ != '!' && tag_first_ != '?') {
        if (tag_depth_ == 16) {
          std::memmove(tag_stack_, tag_stack_ + 1, 15 * sizeof(u32));
          --tag_depth_;
        }
        tag_stack_[tag_depth_++] = tag_hash_;
      }
    } else if (c == '/' && tag_len_ == 0) {
      if (closing_tag_) tag_name_done_ = 1;
      else closing_tag_ = 1;
    } else if (!tag_name_done_) {
      const bool name = c == '!' || c == '-' || (c >= '0' && c <= ':') || c == '?' ||
                        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (name) {
        if (tag_len_ == 0) tag_first_ = c;
        tag_hash_ = tag_hash_ * 192755u + c;
        ++tag_len_;
      } else {
        tag_name_done_ = 1;
      }
    }
  }
  prev_ = last_;
  last_ = c;
}

u64 WriterState::ConstructHash() const {
  if (depth_ == 0) return last_;
  const Bracket& t = stack_[depth_ - 1];
  const u64 n = t.count;
  // The count is bucketed: 0..2 stay as is, 3..7 give 3, 8..31 give 4, and larger counts give 5.
  // For example, "(ab" gives k=2.
  const u64 k = n <= 2 ? n : n <= 7 ? 3 : n <= 31 ? 4 : 5;
  const u64 v = (u64{t.open} << 24) | (u64{t.first} << 16) | (u64{t.second} << 8) | k;
  return (v << 8) | last_;
}

u64 WriterState::LineKey() const {
  return (u64{LineBucket(line_len_)} << 16) | (u64{line_first_} << 8) | last_;
}

void DictXMLModel::Reset(const u8* reorder) {
  last_word_ = 0;
  ResetWord();
  prev_code_ = 0;
  // Codes are compared after the reorder permutation, so '<', '/', '>' and the other marks are
  // looked up through it.
  esc_code_ = reorder[3];
  lt_code_ = reorder[0x3C];
  slash_code_ = reorder[0x2F];
  gt_code_ = reorder[0x3E];
  tag_state_ = 2;
  tag_char_ = 0;
  std::memset(word_tags_, 0, sizeof word_tags_);
  tag_count_ = 0;
  // 256 marks a byte that is not part of a word. Letters fold to 0..25 without case, four chosen
  // codes take 26..29, and unassigned high bytes are numbered from 30.
  for (i32& v : char_value_) v = 256;
  for (int c = 0; c < 26; ++c) {
    char_value_[reorder['a' + c]] = c;
    char_value_[reorder['A' + c]] = c;
  }
  char_value_[reorder[6]] = 26;
  char_value_[reorder[0x26]] = 27;
  char_value_[reorder[0x5C]] = 28;
  char_value_[reorder[3]] = 29;
  i32 next = 30;
  for (int b = 0x80; b < 0x100; ++b) {
    if (char_value_[reorder[b]] == 256) char_value_[reorder[b]] = next++;
  }
}

void DictXMLModel::EndWord() {
  u64 m = (word_hash_ * 15) ^ (word_hash2_ * 41);
  m ^= m >> 4;
  last_word_ = Ror32(static_cast<u32>(21 * m), 18);
  ResetWord();
}

void DictXMLModel::Update(u8 x) {
  const i32 v = char_value_[x];
  const u64 uv = static_cast<u64>(v);
  // An escape followed by a high byte adds that byte to the word twice, with the length growing by
  // up to 2 and capped at 16.
  if (x >= 128 && prev_code_ == esc_code_) {
    prev_code_ = x;
    if (v != 256) {
      word_hash_ = 43 * (43 * word_hash_ + uv) + uv;
      for (int i = 0; i < 2; ++i) {
        if (word_len_ != 16) ++word_len_;
      }
      word_hash2_ = 24 * word_hash_;
    } else if (word_len_ != 0) {
      EndWord();
    }
  } else {
    prev_code_ = x;
    if (v != 256) {
      word_hash_ = 43 * word_hash_ + uv;
      word_hash2_ = 24 * word_hash_;
      if (word_len_ != 16) ++word_len_;
    } else if (word_len_ != 0) {
      EndWord();
      if (x == lt_code_) {
        tag_char_ = x;
        tag_state_ = 0;
      } else if (x == slash_code_ && tag_char_ == lt_code_) {
        tag_char_ = x;
        tag_state_ = 1;
      } else {
        // A word ending a tag opened with '<' is pushed on a 256-entry ring. A closing "</word>"
        // pops it if it matches the newest entry, and otherwise clears the whole ring.
        if (tag_state_ == 0) {
          word_tags_[tag_count_ % 256] = last_word_;
          ++tag_count_;
        } else if (tag_state_ == 1 && x == gt_code_ && tag_count_ != 0) {
          if (word_tags_[(tag_count_ - 1) % 256] == last_word_) --tag_count_;
          else tag_count_ = 0;
        }
        tag_state_ = 2;
      }
    }
  }
  // Runs whether or not a word ended, so '<' and "</" always set the tag state.
  if (x == lt_code_) {
    tag_char_ = x;
    tag_state_ = 0;
  } else if (x == slash_code_ && tag_char_ == lt_code_) {
    tag_char_ = x;
    tag_state_ = 1;
  }
}

u32 DictXMLModel::MixedHash() const {
  // Mixes in the previous word while the current one has at most one byte, and mixes in the one or
  // two newest open tags.
  const u64 m = (word_hash_ * 15) ^ (word_hash2_ * 41);
  u32 h = static_cast<u32>(m ^ (m >> 4));
  if (word_len_ <= 1) h ^= last_word_;
  if (tag_count_ >= 1) h ^= 3 * word_tags_[(tag_count_ - 1) % 256];
  if (tag_count_ >= 2) h ^= 0x27d4eb2du * word_tags_[(tag_count_ - 2) % 256];
  return h;
}

}  // namespace tcm::cm
