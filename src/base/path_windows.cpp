#include <algorithm>

#include "base/path.h"
#include "base/path_os.h"
#include "base/sys_io_windows.h"

namespace tavlo::path::os {

namespace {

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string Slashes(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

size_t RootLength(std::string_view p) {
  if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':') return p.size() >= 3 && p[2] == '/' ? 3 : 2;
  if (p.starts_with("//")) {
    // //server/share/: both names belong to the root. "//?/C:/" and
    // "//./device/" are roots of the same shape, the drive or device taking
    // the share's place.
    const size_t server = p.find('/', 2);
    if (server == std::string_view::npos || server == 2) return p.size();
    const size_t share = p.find('/', server + 1);
    if (share == std::string_view::npos) return p.size();
    return share + 1;
  }
  return !p.empty() && p.front() == '/' ? 1 : 0;
}

bool RootStopsParents(std::string_view root) {
  return !root.empty() && (root.back() == '/' || root.starts_with("//"));
}

bool RootIsAbsolute(std::string_view root) {
  return root.starts_with("//") || (root.size() == 3 && root[1] == ':' && root[2] == '/');
}

Result<std::string> Absolute(std::string_view p) {
  // GetFullPathNameW knows the current folder of every drive, which "C:x"
  // and "/x" need.
  const std::wstring wide = sysio::WidePath(p.empty() ? "." : p);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return Error("cannot make the path absolute").Wrap("GetFullPathNameW");
  full.resize(n);
  return Slashes(sysio::Utf8(full));
}

}  // namespace tavlo::path::os
