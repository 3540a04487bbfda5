/*
 * Builds the word dictionary from counted candidates and runs the filter bench. The candidate
 * count fixes how many first bytes serve one-, two- and three-byte codes. Candidates re-sorted by
 * count and then by three-byte saving fill those tiers in turn. TestFilter encodes the stream into
 * memory through DictFilter. It then decodes the result once into a counting sink and once into a
 * VerifyStream that reads the same stream, and reports timings and any mismatch.
 */
#include "codecs/tcm/dormant/archive/filter_harness.h"

#include <algorithm>
#include <ctime>

#include "codecs/tcm/dormant/archive/file_streams.h"
#include "codecs/tcm/dict_filter.h"
#include "codecs/tcm/tcm_utilities.h"

namespace tcm {

namespace {

constexpr u64 kMinCount = 8;
constexpr u32 kCodeBytes = 128;  // byte values a code byte may take
constexpr u64 kTwoByteCodes = kCodeBytes;
constexpr u64 kThreeByteCodes = u64{kCodeBytes} * kCodeBytes;

// Ranks by total count for k of 1 or 2, by the saving of a k-byte code
// from 3 on; the larger first.
void SortBySavings(std::vector<WordCount>& words, int k) {
  // stable_sort keeps candidates with equal keys in their store order.
  std::stable_sort(words.begin(), words.end(), [k](const WordCount& a, const WordCount& b) {
    if (k <= 2) return a.Total() > b.Total();
    return a.Saving(k) > b.Saving(k);
  });
}

void SortWords(std::vector<WordCount>::iterator begin, std::vector<WordCount>::iterator end) {
  std::sort(begin, end, [](const WordCount& a, const WordCount& b) {
    // Bytes compare as unsigned, so a byte above 0x7F sorts after every ASCII byte.
    return std::lexicographical_compare(
        a.word.begin(), a.word.end(), b.word.begin(), b.word.end(),
        [](char x, char y) { return static_cast<u8>(x) < static_cast<u8>(y); });
  });
}

u32 OneByteCodes(u64 n) {
  // n=20 gives 20 and n=33 gives 32. From 32 the loop stops once (127-k) squared falls below the
  // candidates past k, or at 128 or n-1. For n=10000 it stops at once, since 9025 < 9968. For
  // n=100 the square never drops that low, so k runs to 99.
  if (n <= 31) return static_cast<u32>(n);
  if (n <= 33) return 32;
  u64 k = 32;
  for (;;) {
    if (k == 128 || (127 - k) * (127 - k) < n - k) break;
    if (++k == n - 1) break;
  }
  return static_cast<u32>(k);
}

double Since(std::clock_t start) {
  // Clock ticks are turned into whole milliseconds before ClockToSeconds.
  return ClockToSeconds(static_cast<long>((std::clock() - start) * 1000 / CLOCKS_PER_SEC));
}

void PrintNotes(Notes& notes, std::ostream& out) {
  for (const std::string& line : notes) out << line << std::endl;
  // Notes are cleared so they are not printed again with the next step's.
  notes.clear();
}

// Decodes `coded` through a decoding dictionary filter into `sink`.
void Decode(const std::vector<u8>& coded, Stream* sink, std::ostream& out) {
  Notes notes;
  {
    ReadMemoryStream in(coded.data(), coded.data() + coded.size());
    DictFilter filter(sink, &notes);
    // The whole filtered stream: it may be longer than the input it
    // came from (the dictionary block, escapes).
    Store().decompress(&in, &filter, coded.size());
    filter.flush();
  }
  PrintNotes(notes, out);
}

}  // namespace

i64 WordCount::Saving(int k) const {
  const i64 n = static_cast<i64>(Total());
  const i64 l = static_cast<i64>(word.size());
  const i64 c = static_cast<i64>(counts[1]) + counts[2];
  // For example, a 7-byte word counted 10 times, 4 of them capitalised, saves 70 - (10 + 4 + 7 +
  // 1) = 48 with a one-byte code and 70 - 42 = 28 with a three-byte code.
  return n * l - (n * k + c + l + 1);
}

u64 WordDictionary::BufferBytes() const {
  u64 n = 11;
  for (const std::string& w : words) n += w.size() + 1;
  return n;
}

std::vector<WordCount> TakeCandidates(WordCounter& counter) {
  std::vector<WordCount> candidates;
  counter.ForEachWord([&](const WordRecord& r) {
    // Words counted fewer than kMinCount (8) times are skipped.
    if (r.total() < kMinCount) return;
    WordCount w;
    w.word.assign(reinterpret_cast<const char*>(r.bytes), r.length);
    std::copy(r.counts, r.counts + 3, w.counts);
    candidates.push_back(std::move(w));
  });
  counter.Release();
  return candidates;
}

WordDictionary BuildWordDictionary(std::vector<WordCount> candidates) {
  WordDictionary d;
  const u64 n = candidates.size();
  SortBySavings(candidates, 1);
  d.ones = OneByteCodes(n);
  std::vector<WordCount> tiers[3];
  // Tier 0 takes the ones most frequent candidates, and the rest are left for two- and three-byte
  // codes.
  tiers[0].assign(candidates.begin(), candidates.begin() + d.ones);
  candidates.erase(candidates.begin(), candidates.begin() + d.ones);
  const u64 m = candidates.size();
  const u32 p = kCodeBytes - d.ones;
  // All free first bytes go to two-byte codes when nothing is left, when more than 95 one-byte
  // codes are used, or when p first bytes of 128 codes each hold the rest.
  if (m == 0 || d.ones > 95 || u64{p} * kTwoByteCodes >= m) {
    d.twos = p;
  } else {
    // A first byte turned from two- to three-byte codes adds 128 x 128
    // codes and removes 128.
    constexpr u64 kGain = kThreeByteCodes - kTwoByteCodes;
    u32 j = 1;
    while (u64{p} * kTwoByteCodes + j * kGain < m && j < 96 - d.ones) ++j;
    d.threes = j;
    d.twos = p - j;
  }
  SortBySavings(candidates, 2);
  // The count is capped by both the candidates left and twos times 128 codes.
  const u64 twos = std::min<u64>(candidates.size(), d.twos * kTwoByteCodes);
  tiers[1].assign(candidates.begin(), candidates.begin() + twos);
  candidates.erase(candidates.begin(), candidates.begin() + twos);
  SortBySavings(candidates, 3);
  while (!candidates.empty() && candidates.back().Saving(3) <= 0) candidates.pop_back();
  const u64 threes = std::min<u64>(candidates.size(), d.threes * kThreeByteCodes);
  tiers[2].assign(candidates.begin(), candidates.begin() + threes);
  // Candidates beyond three-byte capacity still add their saving to extra.
  for (u64 i = threes; i < candidates.size(); ++i) d.extra += candidates[i].Saving(3);
  for (int t = 0; t < 3; ++t) {
    for (const WordCount& w : tiers[t]) d.savings[t] += w.Saving(t + 1);
    // The sort runs after the savings are summed, so words within a tier are in byte order, and
    // tiers are appended one, two, three to match code order.
    SortWords(tiers[t].begin(), tiers[t].end());
    d.tier_words[t] = tiers[t].size();
    for (WordCount& w : tiers[t]) d.words.push_back(std::move(w.word));
  }
  return d;
}

bool TestFilter(Stream* stream, Analyzer* analyzer, std::ostream& out, std::ostream& err) {
  // Rewinds so the encoder reads the stream from its first byte.
  stream->seek(0);
  const std::clock_t t0 = std::clock();
  std::vector<WordCount> candidates = TakeCandidates(analyzer->word_counter_);
  const u64 n = candidates.size();
  const WordDictionary d = BuildWordDictionary(std::move(candidates));
  out << "Constructed dict words=" << d.tier_words[0] << "+" << d.tier_words[1] << "+"
      << d.tier_words[2] << "=" << n << " save=" << d.savings[0] << "+" << d.savings[1] << "+"
      << d.savings[2] << "=" << d.savings[0] + d.savings[1] + d.savings[2] << " extra=" << d.extra
      << " time=" << Since(t0) << "s" << std::endl;

  std::vector<u8> coded;
  Notes notes;
  {
    std::unique_ptr<DictFilter> encoder =
        DictFilter::ForEncoding(stream, d.words, d.ones, d.twos, d.threes, &notes);
    out << "Dictionary words=" << d.words.size() << " size=" << PrettySize(d.BufferBytes())
        << std::endl;
    WriteVectorStream sink(&coded);
    // The limit passed is the largest u64 value rather than a byte count known beforehand.
    Store().compress(encoder.get(), &sink, ~u64{0});
  }
  PrintNotes(notes, out);
  // After encoding, the stream's position is the input length that the report and the final check
  // compare with.
  const u64 input_bytes = stream->tell();
  out << "Filter comp " << input_bytes << " -> " << coded.size() << " in " << Since(t0) << "s"
      << std::endl;

  const std::clock_t t1 = std::clock();
  stream->seek(0);
  VoidWriteStream counter;
  Decode(coded, &counter, out);
  out << "Void decomp " << counter.tell() << " <- " << coded.size() << " in " << Since(t1) << "s"
      << std::endl;

  const std::clock_t t2 = std::clock();
  // The verify pass reads the stream as its reference, so it must start at byte 0 again.
  stream->seek(0);
  VerifyStream verify(stream, &err);
  Decode(coded, &verify, out);
  // Both conditions are needed, because a decode that stops early can match every byte it wrote
  // yet fall short in count.
  const bool same = verify.tell() == input_bytes && verify.differences() == 0;
  if (verify.tell() != input_bytes) {
    err << "ERROR: Missing bytes " << verify.tell() << "/" << input_bytes
        << " differences=" << verify.differences() << std::endl;
  } else if (verify.differences() != 0) {
    err << "ERROR: differences=" << verify.differences() << std::endl;
  } else {
    out << "No differences found!" << std::endl;
  }
  out << "Verify decomp " << verify.tell() << " <- " << coded.size() << " in " << Since(t2) << "s"
      << std::endl
      << std::endl;
  return same;
}

}  // namespace tcm
