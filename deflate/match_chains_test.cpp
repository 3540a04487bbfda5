// Hash and sequence chains and the match searches over them: the chains
// hold exactly the positions a brute-force scan finds, across index shifts;
// the run-to-run search agrees with the node-by-node walk; and the inverse
// questions (how far down the chain, which match k hops further) undo each
// other.
#include "deflate/predictor_state.h"

#include <gtest/gtest.h>

#include <random>

namespace inflex {
namespace {

using Bytes = std::vector<u8>;

// Few distinct bytes, many repeats, runs of one value here and there, long
// enough to cross several index shifts.
Bytes Mixed(u32 n, u32 seed, u32 alphabet, u32 runEvery) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    if (runEvery != 0 && rng() % runEvery == 0) {
      const u8 v = static_cast<u8>(rng() % 3);
      out.insert(out.end(), 3 + rng() % 300, v);
    } else {
      out.push_back(static_cast<u8>('a' + rng() % alphabet));
    }
  }
  out.resize(n);
  return out;
}

u32 Hash3(const Bytes& b, u32 p, u32 memLevel) {
  const u32 bits = memLevel + 7, shift = (bits + 2) / 3, mask = (1u << bits) - 1;
  return ((((b[p] << shift) ^ b[p + 1]) << shift) ^ b[p + 2]) & mask;
}

TEST(HashChain, HoldsEveryEarlierPositionOfTheSameHashWithinTheWindow) {
  for (u32 memLevel : {1u, 8u}) {
    const Bytes data = Mixed(110000, memLevel, 6, 0);
    InflexHashChainExt chain(data, static_cast<u8>(memLevel));
    std::mt19937 rng(3);
    // What the chain should hold: per hash, the positions entered, oldest first.
    std::vector<std::vector<u32>> entered(size_t{1} << (memLevel + 7));
    auto enter = [&](u32 q) {
      if (q + 2 < data.size()) entered[Hash3(data, q, memLevel)].push_back(q);
    };
    u32 p = 0;
    u32 checked = 0;
    while (p + 3 < data.size()) {
      ASSERT_EQ(chain.position(), p);
      ASSERT_EQ(chain.hashAt(), Hash3(data, p, memLevel));
      if (p % 2 == 0) {
        // The walk from the head: newest first, each hop one less depth.
        const u32 i = chain.indexOf(p);
        u32 node = chain.head(chain.hashAt());
        std::vector<u32> walk;
        const u32 headDepth = node ? chain.depth(node) : 0;
        while (node != 0 && i - node <= 32768 && walk.size() < 100000) {
          walk.push_back(p - (i - node));
          EXPECT_EQ(headDepth - chain.depth(node), walk.size() - 1);
          node = chain.next(node);
        }
        std::vector<u32> expected;
        const std::vector<u32>& same = entered[Hash3(data, p, memLevel)];
        for (auto it = same.rbegin(); it != same.rend() && p - *it <= 32768; ++it) {
          expected.push_back(*it);
        }
        ASSERT_EQ(walk, expected) << "memLevel " << memLevel << " at " << p;
        ++checked;
      }
      if (rng() % 50 == 0 && p + 300 < data.size()) {
        const u32 n = 10 + rng() % 200;
        enter(p);  // only a long match's first position is entered
        chain.skipHash(n);
        p += n;
      } else {
        const u32 n = rng() % 200 == 0 ? 500 : 1;  // also long updates in chunks
        for (u32 k = 0; k < n; ++k) enter(p + k);
        chain.updateHash(n);
        p += n;
      }
    }
    EXPECT_GT(checked, 5000u);  // the walks were not skipped
  }
}

TEST(SeqChain, RunsAreEnteredAsStated) {
  // A run of 10 equal bytes at the start: indexes 8 to 17.
  Bytes data(10, 'z');
  data.push_back('y');
  InflexSeqChain chain(data);
  EXPECT_EQ(chain.entry(8).backOffset, 8);
  EXPECT_EQ(chain.entry(8).runLength, 10);
  for (u32 i = 9; i <= 15; ++i) {
    EXPECT_EQ(chain.entry(i).backOffset, i - 8) << i;
    EXPECT_EQ(chain.entry(i).runLength, 1) << i;
  }
  EXPECT_EQ(chain.entry(16).backOffset, 0xFFFF);
  EXPECT_EQ(chain.entry(17).backOffset, 0xFFFF);
  EXPECT_EQ(chain.entry(18).backOffset, 0xFFFF);
}

// Walks data position by position with both chains in step, calling
// `check(state, p, head)` where at least three bytes follow.
template <class Check>
void Walk(const Bytes& data, int level, int memLevel, Check check) {
  InflexHashChainExt hash(data, static_cast<u8>(memLevel));
  InflexSeqChain seq(data);
  InflexPredictorState state(hash, seq, parserConfig(level), 15, memLevel);
  for (u32 p = 0; p + 3 < data.size(); ++p) {
    check(state, hash, p, hash.head(hash.hashAt()));
    hash.updateHash(1);
    seq.advance(1);
  }
}

TEST(MatchSearch, TheRunSearchAgreesWithTheChainWalk) {
  // Past one index shift of both chains (at about 65000 bytes).
  const Bytes data = Mixed(72000, 7, 20, 40);
  for (int level : {1, 6, 9}) {
    for (bool veryFar : {false, true}) {
      u32 found = 0;
      Walk(data, level, 8, [&](const InflexPredictorState& s, const InflexHashChainExt&, u32 p, u32 head) {
        if (data[p] != data[p + 1] || data[p] != data[p + 2]) return;
        for (u32 prevLen : {2u}) {
          const InflexToken a = s.match(head, prevLen, 0, veryFar, false, 0);
          const InflexToken b = s.seqMatch(p, head, prevLen, veryFar, false, 0);
          ASSERT_EQ(a.length, b.length) << "level " << level << " at " << p << " prev " << prevLen;
          if (a.length != 0) {
            ASSERT_EQ(a.distance, b.distance) << "level " << level << " at " << p;
            ++found;
          }
        }
      });
      EXPECT_GT(found, 1000u);  // the comparisons were not all empty
    }
  }
}

TEST(MatchSearch, ARunIsFoundInTheEarlierRun) {
  Bytes data = Mixed(3000, 9, 200, 0);
  for (u8& b : data) b = static_cast<u8>(b | 0x80);  // no zeros but ours
  std::fill(data.begin() + 1000, data.begin() + 1050, 0);
  std::fill(data.begin() + 1100, data.begin() + 1140, 0);
  data[1140] = 1;
  data[1050] = 2;
  bool seen = false;
  Walk(data, 6, 8, [&](const InflexPredictorState& s, const InflexHashChainExt&, u32 p, u32 head) {
    if (p != 1100) return;
    const InflexToken t = s.seqMatch(p, head, 2, false, false, 0);
    EXPECT_EQ(t.length, 40u);
    EXPECT_EQ(t.distance, 90u);
    const InflexToken w = s.match(head, 2, 0, false, false, 0);
    EXPECT_EQ(w.length, 40u);
    EXPECT_EQ(w.distance, 90u);
    seen = true;
  });
  EXPECT_TRUE(seen);
}

TEST(MatchSearch, RematchAndHopMatchUndoEachOther) {
  const Bytes data = Mixed(90000, 11, 4, 0);
  u32 checked = 0;
  Walk(data, 9, 8, [&](const InflexPredictorState& s, const InflexHashChainExt&, u32 p, u32 head) {
    if (p % 3 != 0) return;
    const InflexToken m = s.match(head, 2, 0, false, false, 0);
    if (m.length == 0) return;
    const InflexRematchResult r = s.rematchInfo(head, m);
    ASSERT_NE(r.targetHop, 0xFFFF) << p;
    ASSERT_GE(r.fullMatchCount, 1u);
    EXPECT_LE(r.firstFullHop, r.targetHop);
    const u32 first = s.firstMatch(m.length);
    ASSERT_NE(first, 0u);
    const u32 again = s.hopMatch(MakeReference(m.length, first, false), r.fullMatchCount - 1u);
    EXPECT_EQ(again, m.distance) << p;
    ++checked;
  });
  EXPECT_GT(checked, 10000u);
}

TEST(MatchSearch, LimitsOfOneSearch) {
  Bytes data(100, 'q');
  InflexHashChainExt hash(data, 8);
  InflexSeqChain seq(data);
  InflexPredictorState level5(hash, seq, parserConfig(5), 15, 8);
  InflexPredictorState::MatchHelper h;
  ASSERT_TRUE(level5.createMatchHelper(h, 8, 10, false, false, 0));
  EXPECT_EQ(h.chainBudget, 8u);  // 32 / 4 at goodLength
  EXPECT_EQ(h.firstHopLimit, 9u);
  ASSERT_TRUE(level5.createMatchHelper(h, 2, 10, false, true, 16));
  EXPECT_EQ(h.chainBudget, 16u);
  EXPECT_EQ(h.niceLength, 90u);
  EXPECT_EQ(h.firstHopLimit, 10u);
  EXPECT_FALSE(level5.createMatchHelper(h, 2, 98, false, false, 0));  // two bytes left
  Bytes big(40000, 'q');
  InflexHashChainExt bigHash(big, 8);
  InflexSeqChain bigSeq(big);
  InflexPredictorState level6(bigHash, bigSeq, parserConfig(6), 15, 8);
  ASSERT_TRUE(level6.createMatchHelper(h, 2, 35000, false, false, 0));
  EXPECT_EQ(h.firstHopLimit, 32506u);
  EXPECT_EQ(h.laterHopLimit, 32505u);
  ASSERT_TRUE(level6.createMatchHelper(h, 2, 35000, true, false, 0));
  EXPECT_EQ(h.laterHopLimit, 32768u);
  EXPECT_EQ(&parserConfig(0), &parserConfig(9));
}

}  // namespace
}  // namespace inflex
