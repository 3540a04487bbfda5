/*
 * Turns letter text into dictionary codes and sign bytes (forwardFilter, finishForwardFilter) and
 * back again (reverseFilter). Both directions push their output bytes through Queue into queue_,
 * which also counts each byte in frequencies_. HandOut drains queue_ into the caller's buffer, and
 * flush writes whatever remains to the stream. Going forward, letters gather in word_ while
 * capitals_ and lowers_ count case; CloseWord hands the finished word to EncodeWord. Going back,
 * caps_, first_capital_ and xml_ carry case and list state between calls.
 */
#include "codecs/tcm/wmix_dict_filter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tcm {

namespace {

// The largest index that the three-byte scheme can reach is 44514, so at most this many lines are
// loaded per list.
constexpr u32 kMaxWords = 44515;
constexpr u8 kEndCaps = 6;
constexpr u8 kAllCaps = 7;
constexpr u8 kQuot = 8;
constexpr u8 kEscape = 12;
constexpr u8 kXml = 14;
constexpr u8 kFirstCapital = 64;
constexpr char kQuotText[] = "&quot;";
constexpr u64 kQuotBytes = 6;
constexpr u64 kFlushPieceBytes = 4096;

inline bool IsUpper(u8 c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(u8 c) { return c >= 'a' && c <= 'z'; }
inline bool IsLetter(u8 c) { return IsUpper(c) || IsLower(c); }
inline bool IsBlank(u8 c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace

u32 WmixDictionaryFilter::CodeOf(u32 j) {
  if (j < 80) return 128 + j;
  // For example, j = 100 gives 208 + 0 = 208 and 128 + 20 = 148, so the code is 208 | 148 << 8.
  if (j < 3920) return (208 + (j - 80) / 80) | (128 + (j - 80) % 80) << 8;
  const u32 k = j - 3920;
  // The second byte of a three-byte code lies in 208..239 and that of a two-byte code in 128..207;
  // reverseFilter tells the two apart by this.
  return (240 + k / 2560) | (208 + (k / 80) % 32) << 8 | (128 + k % 80) << 16;
}

WmixDictionaryFilter::WmixDictionaryFilter(Stream* stream, const std::filesystem::path& dir)
    : ByteStreamFilter(stream) {
  LoadList(dir / kWmixWordsFile, &word_codes_, &word_list_, true);
  LoadList(dir / kWmixXmlWordsFile, &xml_codes_, &xml_list_, false);
}

void WmixDictionaryFilter::LoadList(const std::filesystem::path& path, Codes* codes, Words* words,
                                    bool longest) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw Failure("wmix dictionary: cannot open " + path.string());
  std::string line;
  u32 j = 0;
  // Empty lines are skipped without consuming an index, so indices match the line count after
  // blank lines are removed.
  while (j < kMaxWords && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const u32 code = CodeOf(j++);
    (*codes)[line] = code;
    (*words)[code] = line;
    // Only the main list sets longest_, which caps both word length in forwardFilter and the
    // prefix and suffix search.
    if (longest) longest_ = std::max<u64>(longest_, line.size());
  }
  if (in.bad()) throw Failure("wmix dictionary: cannot read " + path.string());
}

void WmixDictionaryFilter::Queue(u8 c) {
  queue_.push_back(c);
  // Counting happens here, so frequencies_ describes the filtered bytes in either direction.
  frequencies_.Add(c);
}

void WmixDictionaryFilter::QueueCode(u32 code) {
  Queue(static_cast<u8>(code));
  if (code > 255) Queue(static_cast<u8>(code >> 8));
  if (code > 65535) Queue(static_cast<u8>(code >> 16));
}

void WmixDictionaryFilter::QueueLetters(const std::string& word, u64 from, u64 to) {
  for (u64 k = from; k < to; ++k) Queue(static_cast<u8>(word[k]));
}

u64 WmixDictionaryFilter::HandOut(u8* out, u64 room) {
  u64 n = 0;
  while (n < room && !queue_.empty()) {
    out[n++] = queue_.front();
    queue_.pop_front();
  }
  return n;
}

void WmixDictionaryFilter::EncodeWord(const std::string& word, int capitals, bool trailing) {
  if (capitals >= 2) Queue(kAllCaps);
  if (capitals == 1) Queue(kFirstCapital);
  // The XML list is used only once xml_ is set and only if it holds words; otherwise the main list
  // is used.
  const Codes& dict = xml_ && !xml_codes_.empty() ? xml_codes_ : word_codes_;
  const u64 min_length = xml_ ? 6 : 5;
  const u64 n = word.size();
  if (const auto it = dict.find(word); it != dict.end()) {
    QueueCode(it->second);
  } else if (n <= min_length) {
    QueueLetters(word, 0, n);
  } else {
    // Capping the length at n - 1 keeps the whole word, already missed above, from being tried
    // again.
    const u64 longest = std::min<u64>(longest_, n - 1);
    bool done = false;
    // For example, with kSmall "helloes" (n = 7) tries k = 6 "helloe" and then k = 5 "hello",
    // which is found: 128, 'e', 's'. min_length is at least 5, so the unsigned k cannot wrap.
    for (u64 k = longest; k >= min_length && !done; --k) {
      if (const auto it = dict.find(word.substr(0, k)); it != dict.end()) {
        QueueCode(it->second);
        QueueLetters(word, k, n);
        done = true;
      }
    }
    // Suffixes are tried only when no prefix matched.
    for (u64 k = longest; k >= min_length && !done; --k) {
      if (const auto it = dict.find(word.substr(n - k)); it != dict.end()) {
        QueueLetters(word, 0, n - k);
        QueueCode(it->second);
        done = true;
      }
    }
    if (!done) QueueLetters(word, 0, n);
  }
  // The end sign is needed only when letters follow directly, since reverseFilter clears caps_ on
  // any non-letter.
  if (capitals >= 2 && trailing) Queue(kEndCaps);
}

void WmixDictionaryFilter::EscapeQueue(u8 c) {
  // These values would be read as signs or codes, so they get a 12 in front.
  if (c == kEndCaps || c == kAllCaps || c == kQuot || c == kEscape || c == kXml ||
      c == kFirstCapital || c >= 128) {
    Queue(kEscape);
  }
  Queue(c);
}

void WmixDictionaryFilter::CloseWord(bool trailing) {
  if (!word_.empty()) EncodeWord(word_, capitals_, trailing);
  word_.clear();
  capitals_ = 0;
  lowers_ = 0;
}

void WmixDictionaryFilter::forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) {
  const u64 n = *in_count, room = *out_count;
  if (!started_) {
    u64 k = 0;
    while (k < n && IsBlank(in[k])) ++k;
    if (k < n) {
      started_ = true;
      xml_ = in[k] == '<';
      if (xml_ && !xml_sign_sent_) {
        Queue(kXml);
        xml_sign_sent_ = true;
      }
    }
  }
  // Queued bytes left from the last call go out first; if they fill the output, no input is taken.
  u64 o = HandOut(out, room);
  u64 i = 0;
  if (o < room) {
    while (i < n) {
      // A "&quot;" split across two calls does not match here and passes as plain bytes.
      if (n - i >= kQuotBytes && std::memcmp(in + i, kQuotText, kQuotBytes) == 0) {
        CloseWord(false);
        Queue(kQuot);
        i += kQuotBytes;
      } else {
        const u8 c = in[i++];
        // A word longer than any listed word is closed before this letter, which then starts a new
        // word.
        if (word_.size() > longest_) {
          // An all-capitals word closed by a capital gets its end sign too,
          // or the capital's own word would come back upper-cased.
          CloseWord(IsLetter(c));
          if (IsLower(c)) {
            word_.push_back(static_cast<char>(c));
            lowers_ = 1;
          } else if (IsUpper(c)) {
            word_.push_back(static_cast<char>(c + 32));
            capitals_ = 1;
          } else {
            EscapeQueue(c);
          }
        } else if (IsLower(c)) {
          // Lower case after two or more capitals starts a new word, as in "HELLOworld".
          if (capitals_ >= 2) CloseWord(true);
          word_.push_back(static_cast<char>(c));
          ++lowers_;
        } else if (IsUpper(c)) {
          // A capital after lower case starts a new word, so "HeLLo" splits into "He" and "LLo".
          if (lowers_ >= 1) CloseWord(false);
          word_.push_back(static_cast<char>(c + 32));
          ++capitals_;
        } else {
          CloseWord(false);
          EscapeQueue(c);
        }
      }
      o += HandOut(out + o, room - o);
      // Input stops as soon as the output is full, and *in_count reports only the bytes consumed.
      if (o == room) break;
    }
  }
  *out_count = o;
  *in_count = i;
}

bool WmixDictionaryFilter::finishForwardFilter(u8* out, u64* out_count) {
  CloseWord(false);
  *out_count = HandOut(out, *out_count);
  // Returning false tells the caller that queued bytes are still waiting for more output room.
  return queue_.empty();
}

void WmixDictionaryFilter::reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) {
  const u64 n = *in_count, room = *out_count;
  u64 o = HandOut(out, room);
  u64 i = 0;
  auto queue_word = [&](u32 code) {
    const Words& list = xml_ && !xml_list_.empty() ? xml_list_ : word_list_;
    const auto it = list.find(code);
    if (it == list.end()) CheckFailed("it != reverse_map.end()");
    for (u64 k = 0; k < it->second.size(); ++k) {
      u8 c = static_cast<u8>(it->second[k]);
      if (k == 0 && first_capital_) {
        // Dictionary words are stored lower case, so subtracting 32 gives the capital.
        c = static_cast<u8>(c - 32);
        first_capital_ = false;
      }
      if (caps_) c = static_cast<u8>(c - 32);
      Queue(c);
    }
  };
  while (o < room && i < n) {
    const u8 b = in[i];
    u64 used = 1;
    if (b == kEscape) {
      // A cut-off escape or code is left unconsumed, with i not advanced.
      if (i + 1 >= n) break;
      caps_ = false;
      Queue(in[i + 1]);
      used = 2;
    } else if (b == kEndCaps) {
      caps_ = false;
    } else if (b == kAllCaps) {
      caps_ = true;
    } else if (b == kXml) {
      xml_ = true;
    } else if (b == kFirstCapital) {
      first_capital_ = true;
    } else if (b == kQuot) {
      caps_ = false;
      first_capital_ = false;
      for (u64 k = 0; k < kQuotBytes; ++k) Queue(static_cast<u8>(kQuotText[k]));
    } else if (b >= 128 && b < 208) {
      queue_word(b);
    } else if (b >= 208) {
      if (i + 1 >= n) break;
      // A second byte below 208 means a two-byte code; otherwise a third byte follows.
      if (in[i + 1] < 208) {
        queue_word(b | u32{in[i + 1]} << 8);
        used = 2;
      } else {
        if (i + 2 >= n) break;
        queue_word(b | u32{in[i + 1]} << 8 | u32{in[i + 2]} << 16);
        used = 3;
      }
    } else if (IsLetter(b)) {
      if (first_capital_) {
        first_capital_ = false;
        Queue(static_cast<u8>(b - 32));
      } else {
        Queue(caps_ ? static_cast<u8>(b - 32) : b);
      }
    } else {
      // A non-letter ends an all-capitals run, matching the forward side, which sends no end sign
      // before one.
      caps_ = false;
      if (first_capital_) {
        first_capital_ = false;
        Queue(static_cast<u8>(b - 32));
      } else {
        Queue(b);
      }
    }
    i += used;
    o += HandOut(out + o, room - o);
  }
  *out_count = o;
  *in_count = i;
}

void WmixDictionaryFilter::flush() {
  ByteStreamFilter::flush();
  u8 piece[kFlushPieceBytes];
  while (!queue_.empty()) stream()->write(piece, HandOut(piece, sizeof piece));
}

}  // namespace tcm
