// RebuildWriter: the EntryWriter in front of the caller's writer during an
// extraction. Ordinary entries pass straight through. Part entries are kept
// in memory; once every part of a rebuilt file has been committed, the file
// is made again from them by its recipe, checked against its length and
// CRC-32C, and written with every copy of it to the caller's writer. With
// more than one thread the re-making runs on background jobs.
#pragma once

#include <atomic>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "base/interfaces.h"

namespace vorn {

class RebuildWriter : public EntryWriter {
 public:
  // REQUIRES: the recipes passed the archive parser's checks, and every
  // reference outlives the writer. Called from one thread only.
  RebuildWriter(EntryWriter& inner, const std::vector<Entry>& entries,
                const std::vector<Recipe>& recipes,
                const std::vector<std::vector<u32>>& copies, int threads,
                std::atomic<u64>* progress);
  // Waits for pending jobs and drops their results.
  ~RebuildWriter() override;

  bool Directory(const Entry& entry, std::string* err) override;
  bool Open(u64 index, const Entry& entry, std::string* err) override;
  bool Write(u64 index, const u8* data, u64 n, std::string* err) override;
  bool Close(u64 index, std::string* err) override;
  // For a part: the last part of a recipe starts its re-making.
  bool Commit(u64 index, std::string* err) override;
  void Abort(u64 index) override;

  // Finishes the oldest jobs until at most `limit` are pending, and every
  // job that is already done.
  bool Poll(std::string* err, u64 limit);
  // Whether some recipe still waits for parts.
  bool Missing() const;

 private:
  struct Result {
    bool ok = false;
    std::vector<std::vector<u8>> outputs;  // one per segment
  };
  struct Job {
    u64 recipe = 0;
    std::future<Result> result;
  };

  bool IsPart(u64 index) const { return entries_[index].part != 0; }
  void Make(u64 recipe);
  bool Remake(u64 recipe, std::vector<std::vector<u8>>* outputs) const;
  bool Finish(u64 recipe, std::vector<std::vector<u8>>& outputs, std::string* err);
  bool Take(Job& job, std::string* err);
  std::string CannotMake(u64 recipe) const;

  EntryWriter& inner_;
  const std::vector<Entry>& entries_;
  const std::vector<Recipe>& recipes_;
  const std::vector<std::vector<u32>>& copies_;
  int threads_;
  std::atomic<u64>* progress_;
  std::vector<u64> recipe_of_;            // per entry: recipe using it as a part
  std::vector<std::vector<u8>> parts_;    // per entry: collected part bytes
  std::vector<u8> committed_;             // per entry: part committed
  std::vector<u64> missing_;              // per recipe: parts not yet committed
  std::deque<Job> jobs_;
};

}  // namespace vorn
