/*
 * The Linux side of the path rules. Backslash is an ordinary name byte, and the only root is a
 * leading `/`, which both stops `..` and makes a path absolute.
 */
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/path_os.h"

namespace tavlo::path::os {

std::string Slashes(std::string_view p) {
  return std::string(p);
}

size_t RootLength(std::string_view p) {
  return !p.empty() && p.front() == '/' ? 1 : 0;
}

bool RootStopsParents(std::string_view root) {
  return !root.empty();
}

bool RootIsAbsolute(std::string_view root) {
  return !root.empty();
}

Result<std::string> Absolute(std::string_view p) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Error(ec.message()).Wrap("getwd");
  // Join also cleans the result.
  return Join(cwd.string(), p);
}

}  // namespace tavlo::path::os
