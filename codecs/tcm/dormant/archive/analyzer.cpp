/*
 * Splits an input stream into text, binary and wave stretches, and counts the bytes and words of
 * the text ones. BlockDetector keeps a look-ahead buffer over the stream. detectBlock classifies
 * stretches from the buffer's front without consuming anything, and the caller must then Take the
 * returned length so that the next call starts after it. A wave header makes detectBlock return
 * the binary part up to the samples and queue the sample stretch for the next call. Analyzer
 * drives this loop, feeds text bytes to TextByte and appends merged stretches to detected_blocks_.
 */
#include "codecs/tcm/dormant/archive/analyzer.h"

#include <algorithm>
#include <cstring>

#include "codecs/tcm/dict_filter.h"

namespace tcm {

namespace {

constexpr u32 kRiff = 0x52494646;  // "RIFF", newest byte lowest
constexpr u32 kData = 0x64617461;  // "data" read big-endian

}  // namespace

// Tab, LF, CR and 0x12 are the only control bytes that let text go on. Letters are both ASCII
// cases, and spaces are 0x09 to 0x0D plus 0x20.
BlockDetector::BlockDetector(Stream* in) : in_(in) {
  for (int c = 0; c <= 0x1F; ++c) {
    reject_[c] = !(c == 0x09 || c == 0x0A || c == 0x0D || c == 0x12);
  }
  for (int c = 'A'; c <= 'Z'; ++c) letter_[c] = letter_[c + 32] = 1;
  for (int c = 0x09; c <= 0x0D; ++c) space_[c] = 1;
  space_[0x20] = 1;
}

// Drops the consumed bytes, then reads until kLookAhead bytes are buffered. A zero-byte read
// latches ended_, so the input is never read again.
void BlockDetector::RefillRead() {
  if (head_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  u8 chunk[8192];
  while (!ended_ && buffer_.size() < kLookAhead) {
    const u64 n = in_->read(chunk, std::min<u64>(sizeof chunk, kLookAhead - buffer_.size()));
    if (n == 0) {
      ended_ = true;
      break;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
  }
}

// Refills only when the buffer is empty, so fewer than n bytes come back only at the input's end.
// A null dst just skips bytes.
u64 BlockDetector::Take(u8* dst, u64 n) {
  u64 taken = 0;
  while (taken < n) {
    if (Buffered() == 0) {
      RefillRead();
      if (Buffered() == 0) break;
    }
    const u64 k = std::min(n - taken, Buffered());
    if (dst != nullptr) std::memcpy(dst + taken, buffer_.data() + head_, k);
    head_ += k;
    taken += k;
  }
  return taken;
}

// Reads little-endian, relative to the front. Returns false when fewer than four bytes remain from
// offset.
bool BlockDetector::Le32(u64 offset, u32* value) const {
  if (offset + 4 > Buffered()) return false;
  *value = static_cast<u32>(At(offset)) | static_cast<u32>(At(offset + 1)) << 8 |
           static_cast<u32>(At(offset + 2)) << 16 | static_cast<u32>(At(offset + 3)) << 24;
  return true;
}

DetectedBlock BlockDetector::detectBlock() {
  // A wave stretch queued by the previous call is returned without scanning.
  if (!queue_.empty()) {
    const DetectedBlock b = queue_.front();
    queue_.pop_front();
    return b;
  }
  RefillRead();
  const u64 size = Buffered();
  if (size == 0) return {Profile::kEnd, 0};

  // e is where the current text candidate starts, with everything before it binary. i is the
  // candidate's length, word the current letter run and digits the current digit run.
  u64 e = 0, i = 0, spaces = 0, word = 0, digits = 0;
  i64 score = 0;
  int pending = 0;
  // Text needs more than 64 bytes, whitespace above one byte in a hundred, and a score above its
  // length. For example, 200 bytes of '7' score 0 with no spaces and stay binary.
  auto qualifies = [&] { return i > 64 && i < 100 * spaces && static_cast<i64>(i) < score; };
  // With binary before the candidate, the binary part is returned first and the text is found
  // again on the next call.
  auto run_result = [&]() -> DetectedBlock {
    return e > 0 ? DetectedBlock{Profile::kBinary, e} : DetectedBlock{Profile::kText, i};
  };
  for (u64 o = 0; o < size; ++o) {
    const u8 ch = At(o);
    // rolling_ holds the last four scanned bytes and persists across calls.
    const u8 prev = static_cast<u8>(rolling_);
    // A 16-bit stereo PCM wave: the header and the chunks before its
    // samples stay binary, the samples become a wave stretch. Offsets are
    // taken from the look-ahead's front, so that the stretches fall on the
    // samples wherever the header stands.
    if (rolling_ == kRiff) {
      const u64 a = o;
      u32 riff_size, wave, fmt, fmt_size, format_channels;
      if (Le32(a, &riff_size) && Le32(a + 4, &wave) && wave == 0x45564157 &&
          Le32(a + 8, &fmt) && fmt == 0x20746D66 && Le32(a + 12, &fmt_size) &&
          (fmt_size == 16 || fmt_size == 18) && Le32(a + 16, &format_channels) &&
          format_channels == 0x00020001) {
        // The chunk list starts after the format chunk, and at most five chunks are skipped. With
        // the header at the front, a is 4; with fmt_size 16 the data tag sits at 36, so 44 bytes
        // go binary.
        u64 chunk = a + 16 + fmt_size;
        for (int k = 0; k < 5; ++k) {
          u32 tag_le, chunk_size;
          if (!Le32(chunk, &tag_le) || !Le32(chunk + 4, &chunk_size)) break;
          const u32 tag = __builtin_bswap32(tag_le);
          if (tag == kData && chunk_size < riff_size) {
            queue_.push_back({Profile::kWave, chunk_size});
            // The early return skips the shift below, so it is done here.
            rolling_ = (rolling_ << 8) | ch;
            return {Profile::kBinary, chunk + 8};
          }
          chunk += u64{chunk_size} + 8;
        }
      }
    }
    rolling_ = (rolling_ << 8) | ch;
    bool ends = false;
    // pending counts the UTF-8 continuation bytes still owed. A non-continuation byte before they
    // arrive ends the text, as do a stray continuation byte and 0xFE or 0xFF.
    if (pending > 0) {
      if (ch < 0x80 || ch >= 0xC0) {
        ends = true;
      } else {
        --pending;
      }
    } else if (ch >= 0x80) {
      if (ch >= 0xFC && ch <= 0xFD) pending = 5;
      else if (ch >= 0xF8 && ch <= 0xFB) pending = 4;
      else if (ch >= 0xF0 && ch <= 0xF7) pending = 3;
      else if (ch >= 0xE0 && ch <= 0xEF) pending = 2;
      else if (ch >= 0xC0 && ch <= 0xDF) pending = 1;
      else ends = true;
    }
    if (reject_[ch]) ends = true;
    // An ending byte joins neither side. A qualifying run ends before it; otherwise the run and
    // the byte become binary and a new candidate starts after it.
    if (ends) {
      if (qualifies()) return run_result();
      if (o + 1 == size) return {Profile::kBinary, o + 1};
      e = o + 1;
      i = spaces = word = digits = 0;
      score = 0;
      pending = 0;
      continue;
    }
    const int sp = space_[ch];
    const bool dg = ch >= '0' && ch <= '9';
    // Repeated whitespace adds one, and other repeated bytes except digits subtract one, so long
    // runs of one symbol do not pass as text.
    if (ch == prev) {
      if (sp) score += 1;
      else if (!dg) score -= 1;
    } else {
      if (letter_[ch]) {
        // A letter after whitespace is worth 10. A word then ended by whitespace earns 10 more,
        // plus three per letter for lengths 3 to 31.
        score += 10 * space_[prev];
        ++word;
      } else if (word > 0) {
        score += 10 * sp + (word >= 3 && word <= 31 ? 3 * static_cast<i64>(word) : 0);
        word = 0;
      }
      score += sp;
      // Only the first twelve digits of a run add to the score.
      if (dg && digits <= 11) score += 1;
      digits = dg ? digits + 1 : 0;
      spaces += sp;
    }
    ++i;
  }
  if (qualifies()) return run_result();
  return {Profile::kBinary, size};
}

// Letters are ASCII letters of either case (the 0x20 bit folds them) and every byte from 0x80 up.
// Bytes past kMaxWordBytes are dropped while the word goes on.
void Analyzer::TextByte(u8 c) {
  frequencies_.Add(c);
  if (c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
    if (word_length_ < kMaxWordBytes) word_[word_length_++] = c;
    return;
  }
  if (word_length_ >= kMinWordBytes) {
    const int kind = DictFilter::CaseKind(word_, word_length_);
    if (kind != DictFilter::kWordMixed) {
      for (u32 i = 0; i < word_length_; ++i) {
        // Only ASCII capitals are lowered, so words that differ only in ASCII case count as one.
        if (word_[i] >= 'A' && word_[i] <= 'Z') word_[i] += 32;
      }
      word_counter_.AddWord(word_, word_length_, kind);
    }
  }
  word_length_ = 0;
}

void Analyzer::analyze(Stream* in) {
  BlockDetector detector(in);
  u8 chunk[8192];
  for (;;) {
    DetectedBlock block = detector.detectBlock();
    if (block.profile == Profile::kEnd) break;
    u64 taken = 0;
    while (taken < block.length) {
      const u64 n = detector.Take(chunk, std::min<u64>(sizeof chunk, block.length - taken));
      if (n == 0) break;
      if (block.profile == Profile::kText) {
        for (u64 k = 0; k < n; ++k) TextByte(chunk[k]);
      }
      taken += n;
    }
    block.length = taken;
    auto& list = detected_blocks_;
    // A zero-length binary stretch between two text stretches is dropped, so the two texts merge.
    if (!list.empty() && list.back().profile == block.profile) {
      list.back().length += block.length;
    } else if (block.profile == Profile::kText && list.size() >= 2 &&
               list.back().profile == Profile::kBinary && list.back().length == 0 &&
               list[list.size() - 2].profile == Profile::kText) {
      list.pop_back();
      list.back().length += block.length;
    } else {
      list.push_back(block);
    }
  }
}

}  // namespace tcm
