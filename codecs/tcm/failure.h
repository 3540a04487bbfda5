// How the tcm engine gives up on a block.
//
// Inside the engine (filters, models, streams) a broken invariant or a
// malformed stream ends the whole coding call by throwing tcm::Failure
// with a short lower-case message; the codec adapter catches it (and every
// other exception) and reports the block as failed. Nothing in the engine
// writes to the terminal: a failure's text travels in the exception, and
// the informational lines of filters go to a caller-owned Notes list.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tcm {

// The failure of one coding call; what() is the reason, e.g.
// "check failed in_.size() >= 4".
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Failure("check failed " + condition).
[[noreturn]] void CheckFailed(const char* condition);

// Throws Failure("unsupported stream operation " + name): the answer of a
// stream asked for something it cannot do (seek on a one-way stream, put
// on a reader, get on a writer).
[[noreturn]] void UnimplementedError(const char* name);

// Informational lines of one coding call (what a filter decided), in order.
// May be absent; nobody prints them unless a caller chooses to.
using Notes = std::vector<std::string>;

inline void Note(Notes* notes, std::string line) {
  if (notes != nullptr) notes->push_back(std::move(line));
}

}  // namespace tcm

// Ends the coding call when `condition` is false; the message names it.
#define TCM_CHECK(condition)                                  \
  do {                                                        \
    if (!(condition)) [[unlikely]] ::tcm::CheckFailed(#condition); \
  } while (0)
