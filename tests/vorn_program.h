// Where the tests find the built `vorn`: the path in the environment
// variable VORN_BIN (ctest sets it), else the `vorn` in the test program's
// own folder, where the build puts both. So a test program run on its own,
// without ctest, still finds it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorn::testing {

// The program's path, or "" when neither place has it.
inline std::string VornProgram() {
  if (const char* bin = std::getenv("VORN_BIN"); bin != nullptr && *bin != '\0') return bin;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  const std::filesystem::path beside = self.parent_path() / "vorn";
  return std::filesystem::is_regular_file(beside, ec) ? beside.string() : "";
}

}  // namespace vorn::testing
