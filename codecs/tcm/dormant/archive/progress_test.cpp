/*
 * Tests the progress printers against string streams. Most tests give a delay of an hour so the
 * thread never prints by itself, and they call Print through PrintNow, which takes the same mutex
 * as the thread. The last test uses a 1 ms delay and waits until the thread has read the stream
 * position, then throws so that destruction stops the thread during unwinding.
 */
#include "codecs/tcm/dormant/archive/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

class Position final : public tcm::ReadStream {
 public:
  // An atomic, so the test thread can move the position while the progress thread reads it.
  tcm::u64 tell() const override { return pos_.load(); }
  int get() override { return -1; }
  std::atomic<tcm::u64> pos_{0};
};

constexpr tcm::u64 kNever = 3600 * 1000;  // the thread itself never prints

TEST(TcmProgress, PercentLinesRewriteInPlaceAndVanish) {
  Position pos;
  std::ostringstream err;
  {
    tcm::ProgressThread p("Compressing", &pos, 1000, &err, kNever);
    pos.pos_ = 375;
    p.PrintNow();
    EXPECT_EQ(err.str(), "Compressing => 37.5%");
    p.PrintNow();  // same step: nothing
    EXPECT_EQ(err.str(), "Compressing => 37.5%");
    pos.pos_ = 5000;  // past the total counts as the total
    p.PrintNow();
  }
  // "Compressing => 37.5%" is 20 characters, so the second line is preceded by 20 backspaces, 20
  // spaces and 20 backspaces; the destructor then erases the 21-character "100.0%" line.
  const std::string n(20, '\b'), s(20, ' ');
  EXPECT_EQ(err.str(), "Compressing => 37.5%" + n + s + n + "Compressing => 100.0%" +
                           std::string(21, '\b') + std::string(21, ' ') + std::string(21, '\b'));
  std::ostringstream none;
  {
    // With a total of 0, Print returns at once, and the destructor erases nothing because
    // last_length_ stays 0.
    tcm::ProgressThread p("Compressing", &pos, 0, &none, kNever);
    p.PrintNow();
  }
  EXPECT_EQ(none.str(), "");
}

TEST(TcmProgress, AnalyzerLineCountsFilesAndBytes) {
  std::ostringstream out;
  tcm::AnalyzerProgressThread p(&out, kNever);
  {
    // The counters are public but must be changed under mutex(), as they are read by Print.
    std::lock_guard<std::mutex> lock(p.mutex());
    p.done_files_ = 3;
    p.done_bytes_ = 1536;
  }
  p.PrintNow();
  const std::string line = out.str();
  // rfind with position 0 only checks that the line starts with this text; 1536 bytes shows as
  // 1.5KB.
  EXPECT_EQ(line.rfind("Analyzed 3 size=1.5KB ", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 9), "KB/s   \t\r");
}

// The thread prints on its own and ends when its owner goes away, also
// while the work around it unwinds.
TEST(TcmProgress, ThreadPrintsAndStopsOnUnwinding) {
  Position pos;
  pos.pos_ = 500;
  std::ostringstream err;
  std::atomic<bool> printed{false};
  // Sets the flag from inside tell, which Print calls, so the loop below knows a print has
  // happened.
  class Watch final : public tcm::ReadStream {
   public:
    Watch(Position* p, std::atomic<bool>* seen) : p_(p), seen_(seen) {}
    tcm::u64 tell() const override {
      seen_->store(true);
      return p_->tell();
    }
    int get() override { return -1; }

   private:
    Position* p_;
    std::atomic<bool>* seen_;
  } watch(&pos, &printed);
  try {
    tcm::ProgressThread p("Decompressing", &watch, 1000, &err, 1);
    while (!printed.load()) std::this_thread::yield();
    throw tcm::Failure("work failed");
  } catch (const tcm::Failure&) {
  }
  // Position 500 of 1000 is step 100, printed as 50.0.
  EXPECT_EQ(err.str().rfind("Decompressing => 50.0%", 0), 0u) << err.str();
}

}  // namespace
