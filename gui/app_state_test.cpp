/*
 * Tests QelApp, the state behind the GUI's compress, preview and extract jobs: tier names, the
 * bounded log, round trips, cancellation, refusal while busy and error reporting. Each job starts
 * with StartCompress, StartDecompress or LoadPreview and runs on a worker, so every test calls
 * JoinWorkers before reading the flags (finished, success, busy, cancelled) or the log through
 * LogCopy. The before_engine hook runs on the worker just before the engine, which lets a test
 * cancel, throw or try to start a second job in the middle of one. Stamped, HasLine and Dump
 * inspect the log.
 */
#include "gui/app_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn::gui {
namespace {

namespace fs = std::filesystem;

// "[HH:MM:SS] " followed by `text`.
bool Stamped(const std::string& line, const std::string& text) {
  // 11 is the length of "[HH:MM:SS] ", so "[12:03:59] hello" has size 16, which is 11 + 5; offsets
  // 0, 9 and 10 hold the brackets and the space.
  if (line.size() != 11 + text.size() || line[0] != '[' || line[9] != ']' || line[10] != ' ') {
    return false;
  }
  // Only digit-ness is checked, not ranges, so "[99:99:99] " also passes.
  for (int i : {1, 2, 4, 5, 7, 8}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[3] == ':' && line[6] == ':' && line.substr(11) == text;
}

// Matches a substring anywhere in a line, which is why callers put "] " in front of the text to
// require it right after the stamp.
bool HasLine(QelApp& app, const std::string& text) {
  for (const std::string& line : app.LogCopy()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Joins the whole log for gtest failure messages.
std::string Dump(QelApp& app) {
  std::string text;
  for (const std::string& line : app.LogCopy()) text += line + "\n";
  return text;
}

// A small folder to compress: text, a repeated file and an empty one.
std::string MakeInput(const ScratchDir& dir) {
  // Gives three files and two folders (in and in/docs), the counts the preview checks later;
  // copy.txt repeats a.txt's bytes and empty has none.
  fs::create_directories(dir / "in/docs");
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of a small document\n";
  EXPECT_TRUE(WriteText(dir / "in/docs/a.txt", text));
  EXPECT_TRUE(WriteText(dir / "in/docs/copy.txt", text));
  EXPECT_TRUE(WriteText(dir / "in/empty", ""));
  return (dir / "in").string();
}

// Only -1, 0, 1, 2 and 7 are pinned: negatives read as "fast", and 7 reads as "supermax".
TEST(AppState, TierNamesClamp) {
  EXPECT_STREQ(TierName(-1), "fast");
  EXPECT_STREQ(TierName(0), "fast");
  EXPECT_STREQ(TierName(1), "balanced");
  EXPECT_STREQ(TierName(2), "max");
  EXPECT_STREQ(TierName(7), "supermax");
}

TEST(AppState, LogLinesAreStampedAndBounded) {
  QelApp app;
  app.Log("hello");
  app.Log("plain", false);
  auto lines = app.LogCopy();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Stamped(lines[0], "hello")) << lines[0];
  EXPECT_EQ(lines[1], "plain");
  bool added = false;
  // The flag tells whether lines arrived since the previous read, so the second read reports
  // false.
  app.ReadLog([&](const std::deque<std::string>&, bool a) { added = a; });
  EXPECT_TRUE(added);
  app.ReadLog([&](const std::deque<std::string>&, bool a) { added = a; });
  EXPECT_FALSE(added);

  // The two earlier lines and the first ten of these fall off the front; the last line kept is the
  // loop's final index, kMaxLogLines + 9.
  for (size_t i = 0; i < QelApp::kMaxLogLines + 10; ++i) app.Log(std::to_string(i), false);
  lines = app.LogCopy();
  EXPECT_EQ(lines.size(), QelApp::kMaxLogLines);
  EXPECT_EQ(lines.back(), std::to_string(QelApp::kMaxLogLines + 9));
  // With no job running, ClearStatus empties the log.
  app.ClearStatus();
  EXPECT_TRUE(app.LogCopy().empty());
}

TEST(AppState, CompressPreviewAndExtractRoundTrip) {
  ScratchDir dir;
  const std::string input = MakeInput(dir);
  const std::string archive = (dir / "in.qel").string();
  QelApp app;
  app.Log("from an earlier screen");
  // Tier 0 is the one the preview later names "fast".
  app.StartCompress(input, archive, 0);
  app.JoinWorkers();
  EXPECT_TRUE(app.finished && app.success && !app.busy) << Dump(app);
  EXPECT_FALSE(HasLine(app, "from an earlier screen"));  // a job's log starts empty
  EXPECT_TRUE(HasLine(app, "] Done: ")) << Dump(app);
  EXPECT_TRUE(HasLine(app, "] Wrote " + archive));
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive + ".partial"));
  // After a full job the progress counters meet.
  EXPECT_EQ(app.done.load(), app.total.load());

  // Previews load on a worker too, so JoinWorkers comes before Preview().
  app.LoadPreview(archive);
  app.JoinWorkers();
  auto preview = app.Preview();
  ASSERT_TRUE(preview && preview->ok) << (preview ? preview->error : "no preview");
  EXPECT_FALSE(app.preview_loading);
  EXPECT_EQ(preview->kind, "Ondrel Archive");
  EXPECT_EQ(preview->tier, "fast");
  EXPECT_EQ(preview->files, 3u);
  EXPECT_EQ(preview->folders, 2u);
  ASSERT_EQ(preview->root.children.size(), 1u);
  EXPECT_EQ(preview->root.children[0]->name, "in");
  // The root's size sums the members: two equal text files plus the empty one give 2 × a.txt's
  // size.
  EXPECT_EQ(preview->root.size, 2 * fs::file_size(dir / "in/docs/a.txt"));

  const std::string out = (dir / "out").string();
  // The preview's total is passed as the expected byte count; the later calls pass 0 and still
  // succeed.
  app.StartDecompress(archive, out, preview->total, false);
  app.JoinWorkers();
  EXPECT_TRUE(app.success) << Dump(app);
  EXPECT_EQ(ReadText(dir / "out/in/docs/copy.txt"), ReadText(dir / "in/docs/a.txt"));
  EXPECT_TRUE(fs::exists(dir / "out/in/empty"));
  EXPECT_TRUE(HasLine(app, "] Done: 3 files, "));
  EXPECT_TRUE(HasLine(app, "] Into " + out));

  // Again into the same place: the files exist, and without the user's
  // consent none is replaced.
  ASSERT_TRUE(WriteText(dir / "out/in/docs/a.txt", "mine"));
  // Without the replace flag the job fails on the existing files and "mine" survives.
  app.StartDecompress(archive, out, 0, false);
  app.JoinWorkers();
  EXPECT_FALSE(app.success);
  EXPECT_TRUE(HasLine(app, "Replace existing files")) << Dump(app);
  EXPECT_EQ(ReadText(dir / "out/in/docs/a.txt"), "mine");
  app.StartDecompress(archive, out, 0, true);
  app.JoinWorkers();
  EXPECT_TRUE(app.success) << Dump(app);
  EXPECT_TRUE(HasLine(app, "] Replaced 3 existing files")) << Dump(app);
  EXPECT_EQ(ReadText(dir / "out/in/docs/a.txt"), ReadText(dir / "in/docs/a.txt"));
}

// Bytes the file system holds for `path` (st_blocks), or -1.
long long AllocatedBytes(const fs::path& path) {
  // POSIX stat counts st_blocks in 512-byte units.
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

TEST(AppState, ForeignSparseFilesKeepTheirHoles) {
  // 102 MB of members, 50 KB of them data; the rest are holes.
  const std::string sample =
      VORN_SOURCE_DIR "/tests/foreign-samples/test_read_format_gtar_sparse_1_17_posix10.tar";
  constexpr unsigned long long kBytes = 3145728 + 99000001;
  ScratchDir dir;
  QelApp app;
  app.StartDecompress(sample, (dir / "out").string(), kBytes, false);
  app.JoinWorkers();
  ASSERT_TRUE(app.success) << Dump(app);
  EXPECT_EQ(app.done.load(), kBytes);  // holes count as done
  EXPECT_EQ(fs::file_size(dir / "out/sparse2"), 99000001u);
  // A probe file made only by resize_file shows whether this file system keeps holes; if even it
  // has 1 MiB or more allocated, the size check below means nothing and is skipped.
  ASSERT_TRUE(WriteText(dir / "probe", "x"));
  fs::resize_file(dir / "probe", 99000001);
  if (AllocatedBytes(dir / "probe") >= (1 << 20)) {
    GTEST_SKIP() << "the temporary folder's file system writes holes out";
  }
  // The extracted sparse member must take under 1 MiB on disk.
  EXPECT_LT(AllocatedBytes(dir / "out/sparse2"), 1 << 20);
}

TEST(AppState, CancelReachesTheEngineAndLeavesNoPartial) {
  ScratchDir dir;
  const std::string input = MakeInput(dir);
  const std::string archive = (dir / "in.qel").string();
  ASSERT_TRUE(WriteText(archive, "an older archive"));
  QelApp app;
  // By this point the worker has made the .partial file and registered it as OwnedPartial; setting
  // cancel then reaches the engine.
  app.before_engine = [&] {
    EXPECT_EQ(app.OwnedPartial(), archive + ".partial");
    EXPECT_TRUE(fs::exists(archive + ".partial"));
    app.cancel.store(true);
  };
  app.StartCompress(input, archive, 0);
  app.JoinWorkers();
  EXPECT_TRUE(app.finished && app.cancelled && !app.success) << Dump(app);
  EXPECT_TRUE(HasLine(app, "] Cancelled: no archive written"));
  EXPECT_FALSE(fs::exists(archive + ".partial"));
  // The archive is built in .partial, so a cancelled job leaves the older archive untouched.
  EXPECT_EQ(ReadText(archive), "an older archive");
  EXPECT_EQ(app.OwnedPartial(), "");

  // The same for an extraction.
  app.before_engine = nullptr;
  fs::remove(archive);
  app.StartCompress(input, archive, 0);
  app.JoinWorkers();
  ASSERT_TRUE(app.success) << Dump(app);
  // Cancelling the extraction once the engine is about to run.
  app.before_engine = [&] { app.cancel.store(true); };
  app.StartDecompress(archive, (dir / "out").string(), 0, false);
  app.JoinWorkers();
  EXPECT_TRUE(app.cancelled && !app.success) << Dump(app);
  // Empty members may be committed before the first block is read.
  EXPECT_TRUE(HasLine(app, "] Cancelled after ")) << Dump(app);
  // Files already committed to the output folder are kept, and the log names that folder.
  EXPECT_TRUE(HasLine(app, " files (they stay in " + (dir / "out").string() + ")"));
}

TEST(AppState, WhileBusyNothingStartsAndNothingIsCleared) {
  ScratchDir dir;
  const std::string input = MakeInput(dir);
  QelApp app;
  app.before_engine = [&] {
    // The three calls here all come while the job is busy and must be ignored: other.qel never
    // appears and the log still holds the job's lines.
    app.ClearStatus();  // refused: a job runs
    app.StartCompress(input, (dir / "other.qel").string(), 0);
    app.StartDecompress("x", "y", 0, false);
  };
  app.StartCompress(input, (dir / "in.qel").string(), 0);
  app.JoinWorkers();
  EXPECT_TRUE(app.success) << Dump(app);
  EXPECT_TRUE(HasLine(app, "] Compressing " + input));
  EXPECT_FALSE(fs::exists(dir / "other.qel"));
}

TEST(AppState, WorkerExceptionsBecomeLogErrors) {
  ScratchDir dir;
  const std::string input = MakeInput(dir);
  const std::string archive = (dir / "in.qel").string();
  QelApp app;
  // An exception on the worker is caught, ends the job as failed, and removes the partial archive.
  app.before_engine = [] { throw std::runtime_error("boom"); };
  app.StartCompress(input, archive, 0);
  app.JoinWorkers();
  EXPECT_TRUE(app.finished && !app.success && !app.busy);
  EXPECT_TRUE(HasLine(app, "] Error: compression stopped: boom")) << Dump(app);
  EXPECT_FALSE(fs::exists(archive + ".partial"));
  EXPECT_EQ(app.OwnedPartial(), "");
}

TEST(AppState, JobErrorsAreLogged) {
  ScratchDir dir;
  const std::string input = MakeInput(dir);
  QelApp app;
  // The archive may not be written inside its own input as one of its files.
  app.StartCompress(input, input + "/docs/a.txt", 0);
  app.JoinWorkers();
  EXPECT_FALSE(app.success);
  EXPECT_TRUE(HasLine(app, "] Error: cannot write ")) << Dump(app);
  EXPECT_EQ(ReadText(dir / "in/docs/a.txt").substr(0, 6), "line 0");

  // A missing input is reported, not thrown.
  app.StartCompress((dir / "missing").string(), (dir / "m.qel").string(), 0);
  app.JoinWorkers();
  EXPECT_TRUE(HasLine(app, "] Error: cannot find")) << Dump(app);

  ASSERT_TRUE(WriteText(dir / "empty.qel", ""));
  // An empty file is not a readable archive.
  app.StartDecompress((dir / "empty.qel").string(), (dir / "out").string(), 0, false);
  app.JoinWorkers();
  EXPECT_TRUE(HasLine(app, "] Error: cannot read " + (dir / "empty.qel").string())) << Dump(app);
}

TEST(AppState, SkippedLinksAreCountedInOneSentence) {
  // Each case adds one more link; the line counts them with the right plural.
  const std::pair<int, const char*> cases[] = {{1, "Skipped 1 symbolic link"},
                                               {2, "Skipped 2 symbolic links"}};
  ScratchDir dir;
  const std::string input = MakeInput(dir);
  int links = 0;
  for (const auto& [count, text] : cases) {
    // links carries over between cases, so the second case compresses link0 and link1, both
    // pointing at docs/a.txt.
    for (; links < count; ++links) {
      fs::create_symlink("docs/a.txt", dir / ("in/link" + std::to_string(links)));
    }
    QelApp app;
    app.StartCompress(input, (dir / ("links" + std::to_string(count) + ".qel")).string(), 0);
    app.JoinWorkers();
    EXPECT_TRUE(app.success) << Dump(app);
    const auto lines = app.LogCopy();
    // Stamped needs the exact text after the stamp, so a wrong plural fails the check.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return Stamped(line, text); }))
        << "no line \"" << text << "\" in\n" << Dump(app);
  }
}

TEST(AppState, PreviewsOfBadFilesAndStaleRequests) {
  ScratchDir dir;
  ASSERT_TRUE(WriteText(dir / "empty.qel", ""));
  ASSERT_TRUE(WriteText(dir / "text.qel", "this is not an archive at all"));
  QelApp app;
  app.LoadPreview((dir / "empty.qel").string());
  app.JoinWorkers();
  ASSERT_TRUE(app.Preview());
  EXPECT_FALSE(app.Preview()->ok);
  // The preview itself holds the error, capitalised unlike the job log's "cannot read".
  EXPECT_EQ(app.Preview()->error, "Cannot read " + (dir / "empty.qel").string());

  // Only the newest request is published.
  app.LoadPreview((dir / "empty.qel").string());
  // This request supersedes the one before it, so only text.qel's result is published.
  app.LoadPreview((dir / "text.qel").string());
  app.JoinWorkers();
  ASSERT_TRUE(app.Preview());
  EXPECT_EQ(app.Preview()->path, (dir / "text.qel").string());
  EXPECT_FALSE(app.Preview()->ok);
  EXPECT_FALSE(app.Preview()->error.empty());

  // An empty path clears the preview at once, without a worker, so no JoinWorkers is needed.
  app.LoadPreview("");
  EXPECT_FALSE(app.Preview());
  EXPECT_FALSE(app.preview_loading);
}

}  // namespace
}  // namespace vorn::gui
