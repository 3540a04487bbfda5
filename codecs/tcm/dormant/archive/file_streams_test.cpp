/*
 * Tests VerifyStream against an in-memory reference, and the verifying segment stream against real
 * files in a scratch directory. The checks cover difference counts, the single first-difference
 * report, and how each file's remaining-byte budget is charged, including for a file that cannot
 * be opened.
 */
#include "codecs/tcm/dormant/archive/file_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codecs/tcm/testing/tcm_test_util.h"
#include "io/testing/scratch_dir_test_util.h"

namespace {

namespace fs = std::filesystem;
using tcm::u8;
using Bytes = std::vector<u8>;

TEST(TcmVerifyStream, CountsDifferencesAndReportsTheFirst) {
  const Bytes ref = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    Bytes written;
    bool by_put;
    tcm::u64 differences;
    std::string report;
  } const cases[] = {
      {ref, false, 0, ""},
      {ref, true, 0, ""},
      {{1, 9, 3, 9, 5, 9, 7, 8}, false, 3, "Difference found at byte! 8 b1: ref: 2 new: 9\n"},
      {{1, 9, 3, 9}, true, 2, "Difference found at byte! 2 b1: ref: 2 new: 9\n"},
      // Past the end of the reference every byte differs.
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, 2, "Difference found at byte! 8 b1: ref: -1 new: 9\n"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 2, ""},
  };
  // Each case builds a fresh reference, so one case's read position does not carry into the next.
  for (const Case& c : cases) {
    tcm::ReadMemoryStream in(ref.data(), ref.data() + ref.size());
    std::ostringstream err;
    tcm::VerifyStream v(&in, &err);
    if (c.by_put) {
      for (u8 b : c.written) v.put(b);
    } else {
      v.write(c.written.data(), c.written.size());
    }
    EXPECT_EQ(v.differences(), c.differences);
    // tell counts every byte written, whether it matched or not, including bytes past the
    // reference's end.
    EXPECT_EQ(v.tell(), c.written.size());
    if (!c.report.empty()) {
      EXPECT_EQ(err.str(), c.report);
    }
    // Any difference must leave exactly one report, and no difference must leave none.
    EXPECT_EQ(err.str().empty(), c.differences == 0);
  }
}

using vorn::ScratchDir;

// Writes `data` through a verifying segment stream over files whose
// expectations are `remaining`; returns what it reported.
std::string VerifyInto(const fs::path& dir, const tcm::FileList& files,
                       const std::vector<tcm::FileSegments>& segments, const Bytes& data,
                       std::vector<tcm::u64>* remaining, tcm::u64* differences) {
  std::ostringstream err;
  {
    // The inner scope destroys the stream before err is read. Its destructor charges the last
    // file, so any "extra bytes" line is already written.
    tcm::VerifyFileSegmentStreamFileList s(
        &segments, &files, remaining,
        [&](tcm::u64 i) { return (dir / files[i].name()).string(); }, &err);
    s.write(data.data(), data.size());
    EXPECT_EQ(s.tell(), data.size());
    *differences = s.differences();
  }
  return err.str();
}

TEST(TcmVerifyStream, SegmentsChargeEachFileWithWhatWasCompared) {
  ScratchDir t;
  std::ofstream(t.path() / "a", std::ios::binary) << "0123456789";
  std::ofstream(t.path() / "b", std::ios::binary) << "abcdef";
  tcm::FileList files;
  files.push_back(tcm::FileInfo("a", nullptr, 14));
  files.push_back(tcm::FileInfo("b", nullptr, 14));
  files.push_back(tcm::FileInfo("missing", nullptr, 14));
  // a: bytes 5..9 then 0..4; b: 2..3; missing: 2 bytes.
  std::vector<tcm::FileSegments> segments(3);
  segments[0].file_idx_ = 0;
  segments[0].ranges_ = {{5, 5}, {0, 5}};
  segments[1].file_idx_ = 1;
  segments[1].ranges_ = {{2, 2}};
  segments[2].file_idx_ = 2;
  segments[2].ranges_ = {{0, 2}};
  // Traced through: "56789" and "01234" match a's two ranges, "cd" matches b's bytes 2..3, and
  // "XY" meets the missing file, which compares as empty.
  const std::string s = "5678901234cdXY";
  const Bytes data(s.begin(), s.end());

  std::vector<tcm::u64> remaining = {12, 2, 2};
  tcm::u64 differences = 0;
  std::string err = VerifyInto(t.path(), files, segments, data, &remaining, &differences);
  // a is charged 10 of its 12 bytes. b and missing are charged 2 each, even though missing never
  // opened.
  EXPECT_EQ(remaining, (std::vector<tcm::u64>{2, 0, 0}));
  EXPECT_EQ(differences, 2u);  // the missing file's two bytes
  EXPECT_NE(err.find("Error opening: " + (t.path() / "missing").string() + " ("), std::string::npos) << err;

  // 10 bytes compared against an expectation of 5.
  remaining = {5, 2, 2};
  // a now receives 10 bytes against 5 expected, so it reports 5 extra and drops to 0.
  err = VerifyInto(t.path(), files, segments, data, &remaining, &differences);
  EXPECT_EQ(remaining[0], 0u);
  EXPECT_NE(err.find("Wrote 5 extra bytes to " + (t.path() / "a").string() + "\n"), std::string::npos) << err;
}

}  // namespace
