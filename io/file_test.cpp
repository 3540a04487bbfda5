/*
 * Tests for File and the time and whole-file helpers against real files in a scratch folder. They
 * check the open modes and exclusive creation, the refusal of folders, devices and FIFOs, the
 * descriptor flags left after Open, and that Truncate keeps the stream position. They also cover
 * short reads, closed-object failures, moves, and nanosecond modification times before and after
 * 1970, including one set on a stream with unflushed data.
 */
#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn {
namespace {

TEST(File, OpenModes) {
  ScratchDir scratch;
  File file;
  // A failed Open leaves the object closed.
  EXPECT_FALSE(file.Open(scratch / "missing", "rb"));
  EXPECT_FALSE(file.IsOpen());

  ASSERT_TRUE(WriteText(scratch / "f", "hello"));
  ASSERT_TRUE(file.Open(scratch / "f", "wb"));  // empties it
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadText(scratch / "f"), "");
  EXPECT_TRUE(file.Close());  // closing a closed file succeeds

  // Exclusive creation refuses an existing name and a planted link.
  EXPECT_FALSE(file.Open(scratch / "f", "wbx"));
  std::filesystem::create_symlink(scratch / "elsewhere", scratch / "link");
  // The link's target does not exist, so refusing it shows the link is not followed; the next
  // check confirms no file was created at the target.
  EXPECT_FALSE(file.Open(scratch / "link", "wbx"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere"));
  ASSERT_TRUE(file.Open(scratch / "new", "wbx"));
  EXPECT_TRUE(file.Write(reinterpret_cast<const u8*>("abc"), 3));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadText(scratch / "new"), "abc");
}

TEST(File, RefusesWhatIsNotARegularFile) {
  ScratchDir scratch;
  File file;
  std::filesystem::create_directory(scratch / "dir");
  EXPECT_FALSE(file.Open(scratch / "dir", "rb"));
  // /dev/null is a character device, not a regular file, so Open refuses it.
  EXPECT_FALSE(file.Open("/dev/null", "rb"));
  // A FIFO with no writer must neither block nor be accepted.
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
  // The non-blocking open returns at once, and Adopt then refuses the FIFO as not a regular file.
  EXPECT_FALSE(file.Open(scratch / "fifo", "rb"));
  EXPECT_FALSE(file.IsOpen());
}

TEST(File, CloseOnExecAndBlocking) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "f", "x"));
  File file;
  ASSERT_TRUE(file.Open(scratch / "f", "rb"));
  int fd = file.Descriptor();
  // Open set O_NONBLOCK, and Adopt must have cleared it again.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
}

TEST(File, TruncateKeepsThePosition) {
  ScratchDir scratch;
  File file;
  ASSERT_TRUE(file.Open(scratch / "f", "w+b"));
  std::vector<u8> bytes(100, 7);
  ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
  ASSERT_TRUE(file.Truncate(10));
  // The position stays at 100, beyond the new end.
  u8 one = 9;
  // The position is still 100, so bytes 10 to 99 read back as zeros and the file is 101 bytes
  // long.
  ASSERT_TRUE(file.Write(&one, 1));  // leaves a hole from 10 to 99
  ASSERT_TRUE(file.Close());
  std::string text = ReadText(scratch / "f");
  ASSERT_EQ(text.size(), 101u);
  EXPECT_EQ(text[9], 7);
  EXPECT_EQ(text[10], 0);
  EXPECT_EQ(text[100], 9);
}

TEST(File, SeekReadAndShortReads) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "f", "0123456789"));
  File file;
  ASSERT_TRUE(file.Open(scratch / "f", "rb"));
  u8 buffer[8];
  ASSERT_TRUE(file.Seek(6));
  ASSERT_TRUE(file.Read(buffer, 4));
  EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
  // The stream is at the end, so one more byte fails; the stream was opened read-only, so Write
  // fails too.
  EXPECT_FALSE(file.Read(buffer, 1));
  EXPECT_FALSE(file.Write(buffer, 1));  // opened for reading
  EXPECT_TRUE(file.SeekEnd());
  // A File that was never opened fails every operation.
  File closed;
  EXPECT_FALSE(closed.Read(buffer, 1));
  EXPECT_FALSE(closed.Seek(0));
  EXPECT_FALSE(closed.Truncate(0));

  EXPECT_TRUE(ReadFileRange(scratch / "f", 2, buffer, 3));
  EXPECT_EQ(std::string(buffer, buffer + 3), "234");
  // Reading 0 bytes at offset 10, exactly the file's length, succeeds; 8 + 3 bytes would pass the
  // end and fails.
  EXPECT_TRUE(ReadFileRange(scratch / "f", 10, buffer, 0));
  EXPECT_FALSE(ReadFileRange(scratch / "f", 8, buffer, 3));
  // A missing file fails even for 0 bytes, because the open comes first.
  EXPECT_FALSE(ReadFileRange(scratch / "missing", 0, buffer, 0));
}

TEST(File, MoveKeepsOneOwner) {
  ScratchDir scratch;
  File a;
  ASSERT_TRUE(a.Open(scratch / "f", "wb"));
  File b = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  EXPECT_TRUE(b.Write(reinterpret_cast<const u8*>("z"), 1));
  EXPECT_TRUE(b.Close());
  EXPECT_EQ(ReadText(scratch / "f"), "z");
}

TEST(FileMTime, RoundTripsIncludingBefore1970) {
  ScratchDir scratch;
  EXPECT_EQ(FileMTime(scratch / "missing"), 0);
  ASSERT_TRUE(WriteText(scratch / "f", "x"));
  // The list holds times before 1970 with and without a sub-second part, about a century before
  // 1970, one nanosecond after, and a recent time with full nanoseconds.
  const i64 times[] = {-1, -1500000001, -86400LL * 365 * 100 - 123456789, 1,
                       1700000000123456789LL};
  for (i64 t : times) {
    SetFileMTime(scratch / "f", t);
    EXPECT_EQ(FileMTime(scratch / "f"), t);
  }
  // 0 means unknown, so the last time set, 1700000000123456789, stays.
  SetFileMTime(scratch / "f", 0);  // unknown: unchanged
  EXPECT_EQ(FileMTime(scratch / "f"), 1700000000123456789LL);
  SetFileMTime(scratch / "missing", 5);  // silently skipped
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));

  File file;
  ASSERT_TRUE(file.Open(scratch / "g", "wb"));
  ASSERT_TRUE(file.Write(reinterpret_cast<const u8*>("abc"), 3));
  // The three bytes are still in the buffer; the flush inside SetModificationTime writes them
  // before the time is set, so Close has nothing left to write and cannot change the time.
  ASSERT_TRUE(file.SetModificationTime(-2500000000LL));
  ASSERT_TRUE(file.Close());  // the buffer was flushed before the time was set
  EXPECT_EQ(FileMTime(scratch / "g"), -2500000000LL);
  EXPECT_EQ(ReadText(scratch / "g"), "abc");
}

TEST(WriteWholeFile, LargerThanOneBuffer) {
  ScratchDir scratch;
  // 3 MiB is more than the 1 MiB stream buffer, so the buffer fills and is written several times;
  // the byte pattern varies so that any misplaced block would differ.
  std::vector<u8> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 2654435761u >> 24);
  ASSERT_TRUE(WriteWholeFile(scratch / "f", data.data(), data.size()));
  std::vector<u8> back(data.size());
  ASSERT_TRUE(ReadFileRange(scratch / "f", 0, back.data(), back.size()));
  EXPECT_EQ(back, data);
  // The parent folders do not exist, so the open fails and nothing is written.
  EXPECT_FALSE(WriteWholeFile(scratch / "no/such/dir/f", data.data(), 1));
}

}  // namespace
}  // namespace vorn
