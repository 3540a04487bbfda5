// The word-dictionary filter's test bench: builds a dictionary from the
// words an Analyzer counted over a stream, runs the dictionary filter
// forward over the stream into memory, decodes the result into a counting
// sink (timed) and against the stream itself (every byte compared), and
// writes a report line for each step.
//
// Dictionary: candidates are the words counted 8 times or more. The K1
// most frequent take one-byte codes (0x80 + i); the rest, by frequency,
// fill K2 first bytes of two-byte codes (128 codes each); what is left and
// saves bytes with three-byte codes, by that saving, fills K3 first bytes
// of 128 x 128 codes each. K1 + K2 + K3 = 128. Within a tier words are in
// byte order, and the dictionary (one-, two-, then three-byte words) is in
// code order. A word w of length L, counted N times, C of them capitalised,
// saves S_k = N L - (N k + C + L + 1) bytes with a k-byte code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "codecs/tcm/dormant/archive/analyzer.h"
#include "codecs/tcm/stream.h"

namespace tcm {

// One dictionary candidate.
struct WordCount {
  std::string word;  // lower case, 3 to 32 bytes
  u32 counts[3] = {};  // lower, first capital, all capitals

  u64 Total() const { return u64{counts[0]} + counts[1] + counts[2]; }
  // Bytes saved with a code of k bytes (may be negative).
  i64 Saving(int k) const;
};

struct WordDictionary {
  std::vector<std::string> words;  // in code order
  u32 ones = 0, twos = 0, threes = 0;  // K1, K2, K3
  u64 tier_words[3] = {};              // c1, c2, c3
  i64 savings[3] = {};                 // save1, save2, save3
  i64 extra = 0;  // savings of the candidates left without a code
  // The dictionary block's length: 11 head bytes, each word and its 0.
  u64 BufferBytes() const;
};

// Copies the words counted at least 8 times, in store order, and frees
// the counter's store.
std::vector<WordCount> TakeCandidates(WordCounter& counter);

// The dictionary of the candidates (see above).
WordDictionary BuildWordDictionary(std::vector<WordCount> candidates);

// The bench. `stream` must support seek(0), read and tell; `analyzer` must
// have counted the words of `stream` and still hold its store, which this
// releases. The report goes to `out`, errors ("ERROR: Missing bytes ...",
// "ERROR: differences=...") to `err`. Returns true when the decoded bytes
// equal the stream's.
bool TestFilter(Stream* stream, Analyzer* analyzer, std::ostream& out, std::ostream& err);

}  // namespace tcm
