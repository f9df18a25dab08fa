/*
 * Turns a link written in a document into a checked target and proposes a file name for saving it.
 * resolveLinkTarget escapes loosely written bytes, checks percent escapes, lets uriparser validate
 * the reference, then cuts the path out of the text itself and decodes it. The scheme and path
 * then pick an anchor, a web or mail target, a refusal, or a file beside the document;
 * linkFileName works from that result.
 */
#include "app/links.h"

#include <uriparser/Uri.h>

#include "base/path.h"
#include "base/quote.h"

namespace tavlo::app {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool allowed(unsigned char c) {
  // gen-delims, sub-delims and the percent sign keep their meaning.
  return unreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// Links are written by people: spaces, backslashes and non-ASCII letters
// appear unescaped. They are escaped before the strict parse so that they
// reach the decoded path as written; a bad percent escape still fails.
std::string escapeLoose(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (allowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // A space (0x20) becomes %20; each byte of a multi-byte UTF-8 letter is escaped on its own
      // and decodes back to the same bytes.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two hex digits must follow each %: "%4" at the end or "%G1" fails, and the quoted excerpt is
    // at most three bytes.
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      return Errorf("invalid URL escape {}", Quote(s.substr(i, 3)));
    }
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string_view rangeOf(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string_view(r.first, static_cast<size_t>(r.afterLast - r.first));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<resolvedLink> resolveLinkTarget(std::string_view documentPath, std::string_view reference) {
  const std::string text = escapeLoose(reference);
  // escapeLoose passes % through unchanged, so escapes already in the text are checked here; the
  // decoded result itself is not used.
  if (auto checked = percentDecode(text); !checked) return checked.error().Wrap("parse link");
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) {
    const size_t at = errorPos ? static_cast<size_t>(errorPos - text.c_str()) : 0;
    return Errorf("parse link: invalid URI reference at byte {}", at);
  }
  resolvedLink out;
  out.ref.scheme = std::string(rangeOf(uri.scheme));
  // A bare trailing "#" has an empty fragment and so does not make an anchor.
  const bool hasFragment = uri.fragment.first != nullptr && rangeOf(uri.fragment).size() > 0;
  uriFreeUriMembersA(&uri);

  // The path is what lies between the scheme and authority and the query or
  // fragment; the parse has checked its escapes.
  std::string_view rest = text;
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!out.ref.scheme.empty()) rest.remove_prefix(out.ref.scheme.size() + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // An authority with no path after it leaves an empty path.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  auto decoded = percentDecode(rest);
  if (!decoded) return decoded.error().Wrap("parse link");
  out.ref.path = std::move(decoded.value());

  // "#intro" alone is a place in the page; "page.md#intro" has a path and is followed as a file.
  if (hasFragment && out.ref.path.empty()) {
    out.ref.anchor = true;
    return out;
  }
  if (!out.ref.scheme.empty()) {
    // Schemes compare case-insensitively, so "HTTPS:" passes while the original spelling stays in
    // ref.scheme.
    const std::string scheme = lower(out.ref.scheme);
    if (scheme != "https" && scheme != "http" && scheme != "mailto") return Error("link scheme is blocked");
    // The target keeps the reference as written, not the escaped text.
    out.target = linkTarget{false, std::string(reference)};
    return out;
  }
  if (documentPath.empty()) return Error("save the document before opening relative links");
  if (out.ref.path.starts_with('/') || out.ref.path.starts_with('\\')) {
    return Error("absolute local links are blocked");
  }
  out.target = linkTarget{true, path::Join(path::Dir(documentPath), out.ref.path)};
  return out;
}

std::string linkFileName(const linkReference& ref, const linkTarget& target) {
  std::string name;
  if (!target.local) {
    std::string_view p = ref.path;
    if (p.empty()) {
      name = ".";
    } else {
      while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
      if (p == "/") {
        name = "/";
      } else {
        const size_t slash = p.rfind('/');
        name = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
      }
    }
  } else {
    name = path::Base(target.value);
  }
  if (name == "." || name == "/" || name == "\\") return "download";
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes and characters Windows forbids in names become _, so "a:b" gives "a_b".
    if (u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name.empty() ? "download" : name;
}

}  // namespace tavlo::app
