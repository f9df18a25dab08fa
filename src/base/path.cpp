/*
 * Lexical path operations built on the OS hooks in path_os.h. Each first rewrites separators to
 * `/` and measures the root, then works on the text after it. Clean does the real normalizing, and
 * Dir, Join and Abs all end in it. Nothing here touches the file system except Abs, through
 * os::Absolute.
 */
#include "base/path.h"

#include <vector>

#include "base/path_os.h"

namespace tavlo::path {

std::string Clean(std::string_view original) {
  const std::string p = os::Slashes(original);
  if (p.empty()) return ".";
  const size_t rootLength = os::RootLength(p);
  const std::string_view root = std::string_view(p).substr(0, rootLength);
  const bool rooted = os::RootStopsParents(root);
  std::vector<std::string_view> parts;
  size_t i = rootLength;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view elem = std::string_view(p).substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // `..` cancels the element before it unless that is itself `..`. Otherwise it is kept in a
      // relative path and dropped at a root, so "a/../../b" cleans to "../b" and "/../a" to "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out(root);
  // A share's root keeps no trailing `/` of its own ("//server/share").
  if (parts.empty() && out.size() > 2 && out.starts_with("//") && out.back() == '/') out.pop_back();
  // A root that stops `..` but does not end in `/` gets one before the first element.
  if (!parts.empty() && !out.empty() && out.back() != '/' && rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

bool IsAbs(std::string_view p) {
  const std::string s = os::Slashes(p);
  return os::RootIsAbsolute(std::string_view(s).substr(0, os::RootLength(s)));
}

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  auto abs = os::Absolute(p);
  if (!abs.ok()) return abs;
  return Clean(*abs);
}

std::string_view Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    const char c = p[i - 1];
    if (c == '/' || c == '\\') return {};
    // The nearest dot to the end wins: "a.tar.gz" gives ".gz", ".bashrc" gives itself, and
    // "dir.d/file" gives nothing.
    if (c == '.') return p.substr(i - 1);
  }
  return {};
}

std::string Base(std::string_view original) {
  const std::string s = os::Slashes(original);
  std::string_view p = s;
  if (p.empty()) return ".";
  // Trailing slashes are then stripped, but never into the root: "/a/b/" gives "b" and "/" stays
  // "/".
  const size_t rootLength = os::RootLength(p);
  while (p.size() > 1 && p.size() > rootLength && p.back() == '/') p.remove_suffix(1);
  if (p.size() <= rootLength) return std::string(p);
  const size_t slash = p.rfind('/');
  if (slash != std::string_view::npos && slash >= rootLength) return std::string(p.substr(slash + 1));
  return std::string(p.substr(rootLength));
}

std::string Dir(std::string_view original) {
  const std::string p = os::Slashes(original);
  const size_t rootLength = os::RootLength(p);
  const size_t slash = p.rfind('/');
  // With no separator after the root, "a" gives "." and "/a" gives "/".
  if (slash == std::string::npos || slash < rootLength) return rootLength ? Clean(p.substr(0, rootLength)) : ".";
  return Clean(std::string_view(p).substr(0, slash + 1));
}

std::string Join(std::string_view a, std::string_view b) {
  // An empty a with an empty b gives the empty string, not ".".
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return Clean(s);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tavlo::path
