#include "base/codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vorn {
namespace {

// What a decoder's work that ends each way leaves behind.
TEST(GuardedDecode, EachEndingGivesItsReason) {
  struct Case {
    const char* what;
    bool (*work)();
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {"success", [] { return true; }, true, "untouched"},
      {"plain false", [] { return false; }, false, "untouched"},
      {"exception",
       []() -> bool { throw std::runtime_error("fam: payload ends early"); }, false,
       "fam: payload ends early"},
      // From deep inside the family, without its name: the name is put
      // before it, once.
      {"exception without the family's name",
       []() -> bool { throw std::runtime_error("code tree: codes collide"); }, false,
       "fam: code tree: codes collide"},
      {"exception naming another family",
       []() -> bool { throw std::runtime_error("family: bad"); }, false, "fam: family: bad"},
      {"allocation", []() -> bool { throw std::bad_alloc(); }, false, "fam: out of memory"},
      {"cancelled", []() -> bool { throw Cancelled{}; }, false, "untouched"},
      {"anything else", []() -> bool { throw 7; }, false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why = "untouched";
    Progress progress;
    progress.why = &why;
    EXPECT_EQ(GuardedDecode("fam", &progress, c.work), c.ok);
    EXPECT_EQ(why, c.why);
    // A caller that does not ask, or gives no Progress, gets the same answer.
    Progress silent;
    EXPECT_EQ(GuardedDecode("fam", &silent, c.work), c.ok);
    EXPECT_EQ(GuardedDecode("fam", nullptr, c.work), c.ok);
  }
}

}  // namespace
}  // namespace vorn
