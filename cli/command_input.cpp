// The input of c and b, collected the same way for both.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "io/collect_input.h"

namespace vorn::cli {

bool CollectCommandInput(const std::string& input, CollectedInput* collected) {
  std::string message;
  if (CollectInput(input, &collected->entries, &collected->paths, &message,
                   &collected->skipped)) {
    return true;
  }
  std::fprintf(stderr, "%s\n", Printable(message).c_str());
  return false;
}

}  // namespace vorn::cli
