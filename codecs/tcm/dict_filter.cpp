/*
 * Implements the word dictionary filter in both directions. ForEncoding writes the header and
 * words into dict_bytes_ and fills encode_map_ with each lower-cased word's code word.
 * forwardFilter first copies that block out, tracking dict_pos_ across calls, and only then codes
 * words. On decoding, reverseFilter gathers the block byte by byte (dict_size_ starts at 4 for the
 * length field), and once it is complete createFromBuffer fills words_ and base_ before any coded
 * text is expanded. Both directions track last_byte_ so that a byte following a word byte is
 * copied as is, which keeps them in step.
 */
#include "codecs/tcm/dict_filter.h"

#include <algorithm>
#include <cstring>

#include "codecs/tcm/tcm_utilities.h"

namespace tcm {

namespace {

constexpr u64 kHeaderBytes = 11;
// Codes count in base 128: every byte after the first carries a digit 128..255, so each two-byte
// first byte covers 128 words and each three-byte one covers 16384.
constexpr u64 kSpan = 128;
constexpr u64 kMaxWordBytes = 256;
// The reverse transform starts a step only with more room than the longest
// word; the forward one with room for a sign and a three-byte code.
constexpr u64 kReverseRoom = 256;
constexpr u64 kForwardRoom = 5;
// Bytes kept back from a reverse step so that a unit is never cut.
constexpr u64 kReverseReserve = 4;

// ASCII only: bytes 128 and up are never upper or lower, so case folding leaves UTF-8 bytes
// untouched.
inline bool IsUpper(u8 c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(u8 c) { return c >= 'a' && c <= 'z'; }
inline u8 Lower(u8 c) { return IsUpper(c) ? static_cast<u8>(c + 32) : c; }
inline u8 Upper(u8 c) { return IsLower(c) ? static_cast<u8>(c - 32) : c; }

}  // namespace

// Counts capitals only, so digits and bytes 128 and up count as not upper. An empty word is
// kWordLower, and A, b, 0xC3 is kWordFirstCapital.
int DictFilter::CaseKind(const u8* word, u64 n) {
  u64 upper = 0;
  for (u64 i = 0; i < n; ++i) upper += IsUpper(word[i]);
  if (upper == 0) return kWordLower;
  if (upper == n) return kWordAllCapitals;
  if (upper == 1 && IsUpper(word[0])) return kWordFirstCapital;
  return kWordMixed;
}

DictFilter::DictFilter(Stream* stream, Notes* notes) : ByteStreamFilter(stream), notes_(notes) {
  // Word bytes are ASCII letters and every byte from 128 up, so UTF-8 sequences are treated as
  // part of a word.
  for (int c = 0; c < 256; ++c) word_byte_[c] = IsUpper(static_cast<u8>(c)) || IsLower(static_cast<u8>(c)) || c >= 128;
}

DictFilter::~DictFilter() {
  Note(notes_, "Escape " + std::to_string(escapes_) + " word " + std::to_string(all_caps_words_) +
                   " first " + std::to_string(cap_first_words_));
}

void DictFilter::AddWord(const std::string& word, u32 code_word) {
  const auto* bytes = reinterpret_cast<const u8*>(word.data());
  std::string key = word;
  for (char& c : key) c = static_cast<char>(Lower(static_cast<u8>(c)));
  // try_emplace keeps the first code for a key. A later word that matches it after lower-casing
  // gets no entry of its own, though it still takes a code and a place in the block.
  encode_map_.try_emplace(key, Entry{code_word, CaseKind(bytes, word.size())});
}

std::unique_ptr<DictFilter> DictFilter::ForEncoding(Stream* stream, const std::vector<std::string>& words,
                                                    u32 ones, u32 twos, u32 threes, Notes* notes) {
  // Keeps every first byte at most 255: first bytes run from 128 to 127 + ones + twos + threes.
  TCM_CHECK(ones + twos + threes <= 128);
  auto f = std::make_unique<DictFilter>(stream, notes);
  std::vector<u8>& b = f->dict_bytes_;
  // Four placeholder bytes for the length, patched once the whole block is known.
  b.assign(4, 0);
  b.push_back(static_cast<u8>(f->escape_));
  b.push_back(static_cast<u8>(f->cap_first_));
  b.push_back(static_cast<u8>(f->all_caps_));
  b.push_back(static_cast<u8>(ones));
  b.push_back(static_cast<u8>(twos));
  b.push_back(static_cast<u8>(threes));
  b.push_back(static_cast<u8>(kSpan));
  // Words past this count get no code and are left out of the block. With the test defaults 40, 60
  // and 28 it is 40 + 7680 + 458752.
  const u64 capacity = ones + twos * kSpan + threes * kSpan * kSpan;
  for (u64 j = 0; j < words.size() && j < capacity; ++j) {
    b.insert(b.end(), words[j].begin(), words[j].end());
    b.push_back(0);
    u32 code_word;
    if (j < ones) {
      code_word = 1u << 24 | static_cast<u32>(128 + j) << 16;
    } else if (j < ones + twos * kSpan) {
      // With ones = 40, word 45 is the sixth two-byte word: k = 5, giving first byte 168 and
      // second byte 133.
      const u64 k = j - ones;
      code_word = 2u << 24 | static_cast<u32>(128 + ones + k / kSpan) << 16 |
                  static_cast<u32>(128 + k % kSpan) << 8;
    } else {
      // The digits of k in base 128, most significant first, each offset by 128.
      const u64 k = j - ones - twos * kSpan;
      code_word = 3u << 24 | static_cast<u32>(128 + ones + twos + k / (kSpan * kSpan)) << 16 |
                  static_cast<u32>(128 + (k / kSpan) % kSpan) << 8 | static_cast<u32>(128 + k % kSpan);
    }
    f->AddWord(words[j], code_word);
  }
  const u64 size = b.size();
  // Big-endian length of the whole block, header included.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(size >> (24 - 8 * i));
  // A dict_size_ equal to the block's size marks the dictionary as present for forwardFilter, and
  // dict_pos_ = 0 makes the block go out before any coded text.
  f->dict_size_ = size;
  f->dict_pos_ = 0;
  return f;
}

void DictFilter::createFromBuffer() {
  const std::vector<u8>& b = dict_bytes_;
  if (b.size() < kHeaderBytes) throw Failure("dictionary: block shorter than its header");
  escape_ = b[4];
  cap_first_ = b[5];
  all_caps_ = b[6];
  const u64 ones = b[7], twos = b[8], threes = b[9], span = b[10];
  if (span != kSpan) throw Failure("dictionary: unsupported code span");
  std::vector<std::string> words;
  // Words are split at zero bytes; a last word without its zero runs to the end of the block.
  for (u64 p = kHeaderBytes; p < b.size();) {
    const u8* start = b.data() + p;
    const u8* zero = static_cast<const u8*>(std::memchr(start, 0, b.size() - p));
    const u64 n = zero != nullptr ? static_cast<u64>(zero - start) : b.size() - p;
    if (n > kMaxWordBytes) throw Failure("dictionary: word longer than 256 bytes");
    words.emplace_back(reinterpret_cast<const char*>(start), n);
    p += n + (zero != nullptr ? 1 : 0);
  }
  // First-byte thresholds: a first byte below base_[1] starts a one-byte code, below base_[2] a
  // two-byte code, otherwise a three-byte code.
  base_[0] = 128;
  base_[1] = 128 + ones;
  base_[2] = 128 + ones + twos;
  u64 next = 0;
  // Words are dealt out in code order. When the block holds fewer words than the counts allow, the
  // later tables are short and their codes fail in expand; words beyond the counts are ignored.
  for (u64 i = 0; i < ones && next < words.size(); ++i) words_[0].push_back(words[next++]);
  for (u64 i = 0; i < twos * span && next < words.size(); ++i) words_[1].push_back(words[next++]);
  for (u64 i = 0; i < threes * span * span && next < words.size(); ++i) words_[2].push_back(words[next++]);
  Note(notes_, "Dictionary words=" + std::to_string(words.size()) + " size=" + PrettySize(b.size()));
}

void DictFilter::reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) {
  const u64 n = *in_count, room = *out_count;
  u64 i = 0, o = 0;
  // dict_size_ is 4 until the length field is read and the block's length after that, so this loop
  // stops exactly at the block's end. Any input left after that point is coded text.
  while (dict_bytes_.size() < dict_size_ && i < n) {
    dict_bytes_.push_back(in[i++]);
    if (dict_bytes_.size() == 4) {
      dict_size_ = u64{dict_bytes_[0]} << 24 | u64{dict_bytes_[1]} << 16 | u64{dict_bytes_[2]} << 8 |
                   dict_bytes_[3];
      if (dict_size_ < kHeaderBytes) throw Failure("dictionary: block shorter than its header");
    } else if (dict_bytes_.size() == dict_size_) {
      createFromBuffer();
    }
  }
  // Still inside the block: all the input was absorbed and nothing is output yet.
  if (dict_bytes_.size() < dict_size_) {
    *out_count = 0;
    *in_count = i;
    return;
  }
  // Holds back the last four bytes for the next call, enough for a sign plus a three-byte code,
  // unless at most four remain. Then all are tried, and a cut unit stops the loop unconsumed. For
  // n = 100 and i = 0, limit is 96, so a unit starting at 95 ends by 98.
  const u64 limit = n - i > kReverseReserve ? n - kReverseReserve : n;
  auto put = [&](u8 c) {
    // caps_ is set by the all-caps sign and upper-cases each following lower-case letter; the
    // first byte that is not a lower-case letter clears it.
    if (caps_ && IsLower(c)) {
      c = Upper(c);
    } else {
      caps_ = false;
    }
    out[o++] = c;
    last_byte_ = c;
  };
  // The code starting with b0 at in[at]; returns its length in bytes, 0
  // when the unit is cut by the end of the input.
  auto expand = [&](u64 at, int sign) -> u64 {
    const u64 b0 = in[at];
    // With ones = 40 and twos = 60, base_[1] = 168 and base_[2] = 228. So 150 starts a one-byte
    // code, 200 a two-byte one and 230 a three-byte one.
    u64 length = b0 < base_[1] ? 1 : b0 < base_[2] ? 2 : 3;
    if (at + length > n) return 0;
    const std::string* word = nullptr;
    if (length == 1) {
      if (b0 - 128 < words_[0].size()) word = &words_[0][b0 - 128];
    } else {
      u64 index = b0 - base_[length - 1];
      bool ok = true;
      // Each later byte must be 128 or more and adds one base-128 digit: first byte 168 with
      // second byte 133 gives index 5 when base_[1] is 168.
      for (u64 k = 1; k < length; ++k) {
        ok = ok && in[at + k] >= 128;
        index = index * kSpan + (in[at + k] - 128u);
      }
      if (ok && index < words_[length - 1].size()) word = &words_[length - 1][index];
    }
    if (word == nullptr) throw Failure("dictionary: code without a word");
    // Written without put, so caps_ is left alone. Sign 1 raises the first letter and sign 2 every
    // letter. The loop's room check of more than 256 bytes leaves space for the longest word.
    for (u64 k = 0; k < word->size(); ++k) {
      u8 c = static_cast<u8>((*word)[k]);
      if (sign == 2 || (sign == 1 && k == 0)) c = Upper(c);
      out[o++] = c;
    }
    if (!word->empty()) last_byte_ = out[o - 1];
    return length;
  };
  while (i < limit && room - o > kReverseRoom) {
    const u8 c = in[i];
    // After a word byte every byte is literal, mirroring the encoder, which copies the rest of a
    // run as is.
    if (IsWordByte(last_byte_)) {
      put(c);
      ++i;
      continue;
    }
    const bool cap_first = c == cap_first_, all_caps = c == all_caps_;
    if (c >= 128 || cap_first || all_caps) {
      if (!cap_first && !all_caps) {
        const u64 length = expand(i, 0);
        if (length == 0) break;
        i += length;
        continue;
      }
      // A sign needs its next byte; at the end of the input the sign is left unconsumed for the
      // next call.
      if (i + 1 >= n) break;
      u8 next = in[i + 1];
      if (next >= 128) {
        const u64 length = expand(i + 1, cap_first ? 1 : 2);
        if (length == 0) break;
        i += 1 + length;
      } else if (cap_first && IsLower(next)) {
        // A plain byte: upper-cased, then the escape rule as for any other.
        u8 plain = Upper(next);
        u64 used = 2;
        if (plain == escape_) {
          if (i + 2 >= n) break;
          plain = in[i + 2];
          used = 3;
        }
        put(plain);
        i += used;
      } else if (all_caps) {
        u64 used = 2;
        if (next == escape_) {
          if (i + 2 >= n) break;
          next = in[i + 2];
          used = 3;
        }
        caps_ = true;
        put(next);
        i += used;
      } else {
        u64 used = 2;
        if (next == escape_) {
          if (i + 2 >= n) break;
          next = in[i + 2];
          used = 3;
        }
        put(next);
        i += used;
      }
      continue;
    }
    // The escape makes the next byte literal, whatever its value.
    if (c == escape_) {
      if (i + 1 >= n) break;
      put(in[i + 1]);
      i += 2;
    } else {
      put(c);
      ++i;
    }
  }
  *out_count = o;
  *in_count = i;
}

void DictFilter::forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) {
  const u64 n = *in_count, room = *out_count;
  u64 o = 0, i = 0;
  // A filter built by the decoding constructor has no block (dict_size_ is 4 and dict_bytes_ is
  // empty) and is refused here.
  if (dict_bytes_.size() != dict_size_) throw Failure("dictionary: nothing to encode with");
  // The block goes out first, possibly over several calls, before any input is coded.
  if (dict_pos_ < dict_size_) {
    const u64 k = std::min(room, dict_size_ - dict_pos_);
    std::memcpy(out, dict_bytes_.data() + dict_pos_, k);
    dict_pos_ += k;
    o = k;
  }
  auto emit = [&](u8 c) { out[o++] = c; };
  auto escape_emit = [&](u8 c) {
    // Bytes the decoder would read as a code, a sign or the escape get an escape in front. This is
    // used only where the previous byte is not a word byte.
    if (c == escape_ || c == cap_first_ || c == all_caps_ || c >= 128) {
      emit(static_cast<u8>(escape_));
      ++escapes_;
    }
    emit(c);
    last_byte_ = c;
  };
  auto emit_code = [&](u32 code_word) {
    const u32 length = code_word >> 24;
    emit(static_cast<u8>(code_word >> 16));
    if (length >= 2) emit(static_cast<u8>(code_word >> 8));
    if (length == 3) emit(static_cast<u8>(code_word));
  };
  // Without input, or without room for a unit, returns having consumed nothing, so at most block
  // bytes are written.
  if (n == 0 || room - o <= kForwardRoom) {
    *out_count = o;
    *in_count = 0;
    return;
  }
  while (i < n && room - o > kForwardRoom) {
    const u8 c = in[i];
    if (IsWordByte(last_byte_)) {
      emit(c);
      last_byte_ = c;
      ++i;
      continue;
    }
    if (!IsWordByte(c)) {
      escape_emit(c);
      ++i;
      continue;
    }
    u64 run = 0;
    while (run < kMaxWordBytes && i + run < n && IsWordByte(in[i + run])) ++run;
    // The i != 0 test keeps a call whose whole input is one word from consuming nothing.
    if (i + run == n && i != 0) break;  // the word may go on in the next call
    bool coded = false;
    if (run >= 3) {
      std::string key;
      // Tries the whole run, then shorter leading parts down to six bytes, longest first; runs
      // under six bytes are only tried whole. For transformer with transform in the dictionary, k
      // = 11 and 10 miss and k = 9 hits.
      for (u64 k = run; k >= std::min<u64>(run, 6) && !coded; --k) {
        // The key is lower-cased only for all-capital and first-capital parts, so a mixed-case
        // part never matches a key, because every key is lower case.
        const int kind = CaseKind(in + i, k);
        key.assign(reinterpret_cast<const char*>(in + i), k);
        if (kind == kWordAllCapitals) {
          for (char& ch : key) ch = static_cast<char>(Lower(static_cast<u8>(ch)));
        } else if (kind == kWordFirstCapital) {
          key[0] = static_cast<char>(Lower(static_cast<u8>(key[0])));
        }
        const auto it = encode_map_.find(key);
        if (it != encode_map_.end()) {
          if (kind == kWordAllCapitals) {
            emit(static_cast<u8>(all_caps_));
            ++all_caps_words_;
          } else if (kind == kWordFirstCapital || kind == kWordMixed) {
            // The decoder writes the stored spelling and can only raise case, so the stored word
            // is required not to have a leading capital.
            TCM_CHECK(it->second.word_case != kWordFirstCapital);
            emit(static_cast<u8>(cap_first_));
            ++cap_first_words_;
          } else {
            TCM_CHECK(it->second.word_case != kWordFirstCapital);
          }
          emit_code(it->second.code_word);
          i += k;
          // Any word byte would do here: it makes the rest of the run copy literally, as the
          // decoder does after the expanded word's last letter.
          last_byte_ = 'a';
          coded = true;
        }
        if (k == 0) break;
      }
    }
    if (coded) continue;
    // Without room for a sign and the whole run, only the first byte goes out; the rest of the run
    // then follows as literals.
    if (run >= room - o) {
      escape_emit(c);
      ++i;
      continue;
    }
    const int kind = CaseKind(in + i, run);
    // A capitalised or all-capital word outside the dictionary goes out lower-cased behind its
    // sign, and the call ends after it: ABC becomes 6, a, b, c.
    if (kind == kWordAllCapitals || kind == kWordFirstCapital) {
      if (kind == kWordAllCapitals) {
        emit(static_cast<u8>(all_caps_));
        ++all_caps_words_;
      } else {
        emit(static_cast<u8>(cap_first_));
        ++cap_first_words_;
      }
      for (u64 k = 0; k < run; ++k) {
        const u8 b = in[i + k];
        emit(kind == kWordAllCapitals || k == 0 ? Lower(b) : b);
      }
      i += run;
      last_byte_ = 'a';
      break;
    }
    // A lower-case or mixed word outside the dictionary: only its first byte goes out here,
    // escaped if it is 128 or more, and the rest of the run follows as literals.
    escape_emit(c);
    ++i;
  }
  *out_count = o;
  *in_count = i;
}

}  // namespace tcm
