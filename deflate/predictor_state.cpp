/*
 * Searches the history held by hashChain_ for back-references at the current position, and finds
 * where given references fall on the chain. match walks the hash chain from a head node in zlib's
 * manner, using 32-byte compares. seqMatch jumps between runs of one repeated byte through
 * seqChain_ rather than single chain nodes. rematchInfo, firstMatch and hopMatch look for
 * candidates that match a given length and distance. createMatchHelper sets the limits that match
 * and seqMatch share (longest length, hop limits, chain budget, nice length) from windowSize_ and
 * config_, and parserConfig maps compression levels to config entries.
 */
#include "deflate/predictor_state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <immintrin.h>

namespace inflex {

// Levels 1 to 3 index the first table and 4 to 9 the second; createMatchHelper reads the fields by
// name.
const InflexParserConfig fastInflexParserSettings[3] = {
    {4, 4, 8, 4}, {4, 5, 16, 8}, {4, 6, 32, 32}};
const InflexParserConfig slowInflexParserSettings[6] = {
    {4, 4, 16, 16}, {8, 16, 32, 32}, {8, 16, 128, 128},
    {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096}};

// Levels outside 1..9, including 0 and negatives, get the level 9 settings.
const InflexParserConfig& parserConfig(int level) {
  if (level >= 1 && level <= 3) return fastInflexParserSettings[level - 1];
  if (level >= 4 && level <= 9) return slowInflexParserSettings[level - 4];
  return slowInflexParserSettings[5];
}

namespace {

// Every search caps match length at this value.
constexpr u32 kMaxMatch = 258;
// Marks a hop that was not found, in the 16-bit fields of InflexRematchResult.
constexpr u16 kNoHop = 0xFFFF;

InflexToken Match(u32 length, u32 distance) { return MakeReference(length, distance, false); }
// Length 0 means no match was found.
InflexToken NoMatch() { return InflexToken{0, 0, 0}; }

}  // namespace

namespace {

// Bytes at s1 and s2 that agree from n on, up to maxLen, never reading at
// or past maxLen: 32 at a time while 32 fit, then 8, then one by one. On
// image data most candidates that pass the first bytes run long, so the
// wide steps carry most of the comparing.
u32 CommonLength(const u8* s1, const u8* s2, u32 n, u32 maxLen) {
  while (n + 32 <= maxLen) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + n));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + n));
    // Bit k of the movemask is set where byte n + k is equal. Inverting leaves set bits at the
    // differing bytes, and the lowest one gives the first difference.
    const u32 differ = ~static_cast<u32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    if (differ != 0) return n + static_cast<u32>(std::countr_zero(differ));
    n += 32;
  }
  while (n + 8 <= maxLen) {
    u64 a = 0;
    u64 b = 0;
    std::memcpy(&a, s1 + n, 8);
    std::memcpy(&b, s2 + n, 8);
    // On this little-endian target, the lowest set bit of the xor lies in the first differing
    // byte; shifting by 3 turns the bit index into a byte index.
    if (const u64 x = a ^ b; x != 0) return n + (static_cast<u32>(std::countr_zero(x)) >> 3);
    n += 8;
  }
  while (n < maxLen && s1[n] == s2[n]) ++n;
  return n;
}

// The first three bytes at s, as one value to compare.
u32 First3(const u8* s) {
  u16 two = 0;
  std::memcpy(&two, s, 2);
  // Two values are equal exactly when the first three bytes are.
  return u32{two} | (u32{s[2]} << 16);
}

}  // namespace

// Returns 0 unless both the byte at bestLen and the first three agree, checking bestLen first;
// otherwise it returns the full common length. Called with bestLen = length - 1 and maxLen =
// length, the result reaches length only when all length bytes agree.
u32 InflexPredictorState::prefixCompare(const u8* s1, const u8* s2, u32 bestLen, u32 maxLen) {
  if (s1[bestLen] != s2[bestLen] || s1[0] != s2[0] || s1[1] != s2[1] || s1[2] != s2[2]) return 0;
  if (maxLen <= 3) return 3;
  return CommonLength(s1, s2, 3, maxLen);
}

u32 InflexPredictorState::suffixCompare(const u8* s1, const u8* s2, u32 bestLen, u32 maxLen) {
  if (s1[bestLen] != s2[bestLen]) return 0;
  return CommonLength(s1, s2, 0, maxLen);
}

// Fills h for a search from startPos and returns false when fewer than max(prevLen + 1, 3) bytes
// remain, since no match could then beat prevLen. With 1000 bytes and startPos 990, maxLength is
// 10, so prevLen 9 proceeds and prevLen 10 fails.
bool InflexPredictorState::createMatchHelper(MatchHelper& h, u32 prevLen, u32 startPos,
                                             bool veryFar, bool toStart, u32 maxDepth) const {
  const u32 count = hashChain_.byteCount();
  if (startPos > count) return false;
  h.maxLength = std::min(count - startPos, kMaxMatch);
  if (h.maxLength < std::max(prevLen + 1, 3u)) return false;
  h.start = startPos;
  // With toStart a match may reach back to byte 0; otherwise it stops one byte short of it.
  const u32 reach = toStart ? startPos : (startPos == 0 ? 0 : startPos - 1);
  if (veryFar) {
    h.firstHopLimit = h.laterHopLimit = std::min(reach, windowSize_);
  } else {
    // Outside veryFar, both limits stay short of the full window, and the first hop may reach one
    // byte further than later hops.
    h.firstHopLimit = std::min(reach, windowSize_ - 262);
    h.laterHopLimit = std::min(reach, windowSize_ - 263);
  }
  // A nonzero maxDepth replaces the config: it allows that many candidates and no early stop short
  // of the longest possible match.
  if (maxDepth > 0) {
    h.chainBudget = maxDepth;
    h.niceLength = h.maxLength;
  } else {
    // Once prevLen reaches goodLength, only a quarter of the chain is searched; for example, 32 of
    // 128.
    h.chainBudget = prevLen >= config_.goodLength ? config_.maxChain >> 2 : config_.maxChain;
    h.niceLength = std::min<u32>(config_.niceLength, h.maxLength);
  }
  return true;
}

InflexToken InflexPredictorState::match(u32 hashHead, u32 prevLen, u32 offset, bool veryFar,
                                        bool toStart, u32 maxDepth) const {
  MatchHelper h;
  // offset moves the search start ahead of the chain's current position.
  if (!createMatchHelper(h, prevLen, hashChain_.position() + offset, veryFar, toStart, maxDepth)) {
    return NoMatch();
  }
  const u32 i = hashChain_.indexOf(h.start);
  u32 node = hashHead;
  // A head of 0 means an empty chain; a head beyond the first hop limit ends the search at once.
  if (node == 0 || i - node > h.firstHopLimit) return NoMatch();
  // zlib's search. A candidate can only be longer than the best so far if
  // its first max(bestLen + 1, 3) bytes agree with ours. Where 32 bytes
  // can be read, one compare of 32 checks that: the bytes from 0 while they
  // fit in 32, else the 32 ending at bestLen (and the first three). On
  // images, where most candidates share the byte just past the best length
  // and the three bytes of the hash, this rejects them without a
  // mispredicted branch per byte. Only candidates that pass are measured,
  // so the answer is that of the byte-by-byte walk.
  const u8* const cur = hashChain_.bytes() + h.start;
  const u32 first3 = First3(cur);
  const bool wide = h.maxLength >= 32;
  u32 bestLen = prevLen;
  u32 from = 0;
  u32 want = 0;
  __m256i window = _mm256_setzero_si256();
  // Recomputes the window for the current bestLen. need is how many leading bytes a longer
  // candidate must share, the 32-byte window ends at need, and want selects the window bytes that
  // matter. bestLen 5 gives need 6, from 0 and want 0x3F; bestLen 40 gives need 41, from 9 and
  // every bit set.
  auto aim = [&] {
    const u32 need = std::max(bestLen + 1, 3u);
    from = need > 32 ? need - 32 : 0;
    // A need of exactly 32 takes ~0u, which avoids a shift by 32 that C++ leaves undefined.
    want = need >= 32 ? ~0u : (1u << need) - 1;
    if (wide) window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + from));
  };
  aim();
  // The narrow path tests only this byte and the first three before measuring.
  u8 scanEnd = cur[bestLen];
  InflexToken best = NoMatch();
  // examined counts the head as the first candidate, so chainBudget bounds every candidate looked
  // at, whether or not it is measured.
  for (u32 examined = 1;; ++examined) {
    const u32 distance = i - node;
    const u8* const cand = cur - distance;
    bool longer;
    u32 len = 0;
    if (wide) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cand + from));
      const u32 same = static_cast<u32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, window)));
      // When from is 0 the window already covers the first three bytes; otherwise they are
      // compared separately.
      longer = (~same & want) == 0 && (from == 0 || First3(cand) == first3);
      // With from 0, every byte below need is known to be equal, so measuring resumes there.
      // Otherwise bytes 3 to from - 1 are unchecked, and len may still fall short, which the len >
      // bestLen test below rejects.
      if (longer) len = CommonLength(cand, cur, from == 0 ? std::max(bestLen + 1, 3u) : 3, h.maxLength);
    } else {
      longer = cand[bestLen] == scanEnd && First3(cand) == first3;
      if (longer) len = h.maxLength <= 3 ? 3 : CommonLength(cand, cur, 3, h.maxLength);
    }
    if (longer && len > bestLen) {
      best = Match(len, distance);
      // At niceLength the search stops with this match, so bestLen needs no update.
      if (len >= h.niceLength) break;
      bestLen = len;
      scanEnd = cur[bestLen];
      // Re-aiming after each gain keeps the window checking one byte past the new best.
      aim();
    }
    node = hashChain_.next(node);
    // Stops at the end of the chain, past the later hop limit, or once the candidate budget is
    // spent.
    if (node == 0 || i - node > h.laterHopLimit || examined >= h.chainBudget) break;
  }
  return best;
}

InflexToken InflexPredictorState::seqMatch(u32 startPos, u32 hashHead, u32 prevLen, bool veryFar,
                                           bool toStart, u32 maxDepth) const {
  MatchHelper h;
  const u32 cur = seqChain_.indexOf(startPos);
  const SeqRunEntry e = seqChain_.entry(cur);
  u32 d = e.backOffset;
  if (!createMatchHelper(h, prevLen, startPos, veryFar, toStart, maxDepth)) return NoMatch();
  // d is the distance back to the older run of this byte; a run that would lie among the first 8
  // entries yields nothing.
  if (cur < 8 || d > cur - 8) return NoMatch();
  const u8* bytes = hashChain_.bytes();
  u32 l0 = std::min<u32>(e.runLength, h.maxLength);
  u32 lc = seqChain_.entry(cur - d).runLength;
  InflexToken best = NoMatch();
  u32 bestLen = prevLen;
  u32 limit = h.laterHopLimit;
  // A current run of at most 2 bytes cannot seed the search. The older run's length less d is
  // offered at distance 1, and the search moves on to the run before that one.
  if (l0 <= 2) {
    l0 = std::min(lc - d, h.maxLength);
    if (prevLen < l0 && h.firstHopLimit > 0) {
      best = Match(l0, 1);
      bestLen = l0;
    }
    if (bestLen >= h.niceLength) return best;
    d += seqChain_.entry(cur - d).backOffset;
    if (d > cur - 8) return best;
    lc = seqChain_.entry(cur - d).runLength;
    // The last usable start in that run lies d - (lc - 3) back; if even that is past the later
    // limit, nothing older can help.
    if (h.laterHopLimit + lc - 3 < d) return best;
  } else if (h.laterHopLimit + lc - 3 < d) {
    if (h.firstHopLimit + lc - 3 < d) return NoMatch();
    const u32 last = hashChain_.indexOf(h.start - d + lc - 3);
    limit = hashChain_.depth(last) == hashChain_.depth(hashHead) ? h.firstHopLimit
                                                                 : h.laterHopLimit;
  }
  // A run shorter than both the best match and the current run cannot give a longer match.
  u32 minLen = std::min(bestLen, l0);
  const u32 cap = std::min(l0, h.niceLength);
  for (;;) {
    if (lc >= minLen) {
      const u32 len = std::min(lc, cap);
      // The match is placed to end where the run ends: d 100, lc 20 and len 12 give dist 92.
      const u32 dist = d - (lc - len);
      u32 excess = 0;
      // When the candidate is too far, the start moves forward by excess bytes, shortening the
      // length and the distance alike, as long as at least 3 bytes remain.
      if (dist > limit) {
        excess = dist - limit;
        if (excess > lc - 3) return best;
      }
      // depth is how many hash-chain hops lie between the head and this candidate. Over the
      // budget, the start moves further forward until the candidate is reachable within it.
      const u32 depth = hashChain_.depth(hashHead) -
                        hashChain_.depth(hashChain_.indexOf(h.start - dist + excess));
      if (depth >= h.chainBudget) {
        excess += depth - h.chainBudget + 1;
        if (excess > lc - 3) return best;
      }
      if (excess > 0) {
        // A trimmed match is returned at once if its length still beats max(minLen, 2); otherwise
        // the search ends with best.
        if (std::max(minLen, 2u) + excess >= len) return best;
        return Match(len - excess, dist - excess);
      }
      // A run that already covers maxLength cannot be extended.
      if (len == h.maxLength) return Match(len, dist);
      // Extends the match past the run using the bytes that follow, with the first check made at
      // the current best length.
      const u32 m = len + suffixCompare(bytes + h.start + len, bytes + h.start - dist + len,
                                        std::max(bestLen, len) - len, h.maxLength - len);
      if (m > bestLen) {
        best = Match(m, dist);
        if (m >= h.niceLength) return best;
        bestLen = m;
      }
      // Later runs must be at least this long, and only the first run tried may use the wider
      // first-hop limit.
      minLen = len;
      limit = h.laterHopLimit;
    }
    // Every older run of this byte ends before this one starts, so its
    // candidate lies further than d: once d reaches the widest hop limit,
    // each of them would end the search with `best`, and so does this.
    if (d >= h.firstHopLimit) return best;
    d += seqChain_.entry(cur - d).backOffset;
    if (d > cur - 8) return best;
    lc = seqChain_.entry(cur - d).runLength;
  }
}

// Walks the chain from hashHead until it reaches target.distance, counting candidates whose first
// target.length bytes all match. fullMatchCount counts such candidates up to and including the
// target, firstFullHop records the earliest one, and targetHop is the target's hop, or kNoHop if
// the chain skips that distance.
InflexRematchResult InflexPredictorState::rematchInfo(u32 hashHead, InflexToken target) const {
  const InflexRematchResult none{kNoHop, kNoHop, 0};
  const u32 position = hashChain_.position();
  const u32 count = hashChain_.byteCount();
  // Reports nothing when the remaining bytes cannot hold the target length.
  if (position > count || std::min(count - position, kMaxMatch) < target.length) return none;
  const u32 maxDist = std::min(windowSize_, position);
  const u32 i = hashChain_.indexOf(position);
  if (hashHead == 0 || i - hashHead > maxDist) return none;
  const u8* bytes = hashChain_.bytes();
  InflexRematchResult r{kNoHop, kNoHop, 0};
  u32 node = hashHead;
  for (u32 hop = 0;; ++hop) {
    const u32 distance = i - node;
    if (prefixCompare(bytes + position - distance, bytes + position, target.length - 1,
                      target.length) >= target.length) {
      r.firstFullHop = static_cast<u16>(std::min<u32>(r.firstFullHop, hop));
      ++r.fullMatchCount;
    }
    if (distance >= target.distance) {
      r.targetHop = distance == target.distance ? static_cast<u16>(hop) : kNoHop;
      return r;
    }
    node = hashChain_.next(node);
    // The hop cap keeps every hop index inside the 16-bit fields and below kNoHop.
    if (node == 0 || i - node > maxDist || hop + 1 >= 65535) return r;
  }
}

// Returns the distance of the first chain candidate that matches at least length bytes (never
// fewer than 3), or 0 if the chain ends or leaves the window first.
u32 InflexPredictorState::firstMatch(u32 length) const {
  const u32 position = hashChain_.position();
  const u32 count = hashChain_.byteCount();
  length = std::max(length, 3u);
  if (position > count || std::min(count - position, kMaxMatch) < length) return 0;
  const u32 maxDist = std::min(windowSize_, position);
  const u32 i = hashChain_.indexOf(position);
  u32 node = hashChain_.head(hashChain_.hashAt());
  if (node == 0 || i - node > maxDist) return 0;
  const u8* bytes = hashChain_.bytes();
  for (;;) {
    const u32 distance = i - node;
    if (prefixCompare(bytes + position - distance, bytes + position, length - 1, length) >= length) {
      return distance;
    }
    node = hashChain_.next(node);
    if (node == 0 || i - node > maxDist) return 0;
  }
}

// Finds the hops-th candidate older than the reference whose first reference.length bytes equal
// the reference's bytes; returns 0 when there is none, and hops 0 returns the reference's own
// distance.
u32 InflexPredictorState::hopMatch(const InflexToken& reference, u32 hops) const {
  if (hops == 0) return reference.distance;
  const u32 position = hashChain_.position();
  const u32 count = hashChain_.byteCount();
  const u32 maxDist = std::min(windowSize_, position);
  if (position > count || std::min(count - position, kMaxMatch) < reference.length ||
      maxDist < reference.distance || reference.length < 3) {
    return 0;
  }
  const u32 i = hashChain_.indexOf(position);
  // Starts at the node after the reference's own, so the reference itself is not counted as a hop.
  u32 node = hashChain_.next(i - reference.distance);
  if (node == 0 || i - node > maxDist) return 0;
  const u8* bytes = hashChain_.bytes();
  const u8* target = bytes + position - reference.distance;
  for (;;) {
    const u32 distance = i - node;
    // Compares against the reference's bytes; because of &&, hops is decremented only on a full
    // match.
    if (prefixCompare(bytes + position - distance, target, reference.length - 1,
                      reference.length) >= reference.length &&
        --hops == 0) {
      return distance;
    }
    node = hashChain_.next(node);
    if (node == 0 || i - node > maxDist) return 0;
  }
}

}  // namespace inflex
