#include "files/resource.h"

#include <uriparser/Uri.h>

#include "base/path.h"
#include "base/quote.h"
#include "files/base64.h"
#include "files/file_io.h"
#include "files/image_type.h"

namespace tavlo::files {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters RFC 3986 allows somewhere in a URI reference, except the
// brackets, which it allows only around an IP literal host.
bool isURIChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  static constexpr std::string_view kOthers = "-._~:/?#@!$&'()*+,;=%";
  return kOthers.find(c) != std::string_view::npos;
}

// Where the authority of reference lies ([begin, end)), or begin == end.
std::pair<size_t, size_t> authorityRange(std::string_view ref) {
  size_t i = 0;
  if (!ref.empty() && isAlpha(ref[0])) {
    size_t j = 1;
    while (j < ref.size() && (isAlpha(ref[j]) || isDigit(ref[j]) || ref[j] == '+' || ref[j] == '-' || ref[j] == '.')) {
      ++j;
    }
    if (j < ref.size() && ref[j] == ':') i = j + 1;
  }
  if (ref.substr(i).starts_with("//")) {
    const size_t begin = i + 2;
    size_t end = ref.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = ref.size();
    return {begin, end};
  }
  return {0, 0};
}

// Rewrites reference into strict RFC 3986 form by escaping what the strict
// grammar does not allow, so that uriparser accepts what a browser would.
Result<std::string> escapeReference(std::string_view ref) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto [authBegin, authEnd] = authorityRange(ref);
  std::string out;
  out.reserve(ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    const char c = ref[i];
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return Error("invalid control character in URL");
    if (c == '%' && (i + 2 >= ref.size() || hexValue(ref[i + 1]) < 0 || hexValue(ref[i + 2]) < 0)) {
      return Errorf("invalid URL escape {}", Quote(ref.substr(i, 3)));
    }
    const bool inAuthority = i >= authBegin && i < authEnd;
    if (isURIChar(c) || (inAuthority && (c == '[' || c == ']'))) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Escapes were validated by escapeReference.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string_view textOf(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string_view(r.first, static_cast<size_t>(r.afterLast - r.first));
}

}  // namespace

Result<ParsedReference> parseReference(std::string_view reference) {
  Result<std::string> escaped = escapeReference(reference);
  if (!escaped) return escaped.error();

  UriUriA uri{};
  const char* errorPos = nullptr;
  const char* first = escaped->data();
  const char* afterLast = first + escaped->size();
  if (uriParseSingleUriExA(&uri, first, afterLast, &errorPos) != URI_SUCCESS) {
    uriFreeUriMembersA(&uri);
    return Errorf("invalid URI reference {}", Quote(reference));
  }

  ParsedReference out;
  out.scheme = textOf(uri.scheme);
  const bool hasAuthority = uri.hostText.first != nullptr;
  if (hasAuthority) {
    // Any of user info, host or port makes the authority non-empty; the
    // brackets of an IP literal are not part of hostText.
    if (uri.userInfo.first) out.authority.append(textOf(uri.userInfo)).push_back('@');
    out.authority.append(textOf(uri.hostText));
    if (uri.hostData.ip6 || uri.hostData.ipFuture.first) out.authority = "[" + out.authority + "]";
    if (uri.portText.first) out.authority.append(":").append(textOf(uri.portText));
  }
  std::string rawPath;
  if (uri.absolutePath || (hasAuthority && uri.pathHead)) rawPath.push_back('/');
  for (const UriPathSegmentA* seg = uri.pathHead; seg; seg = seg->next) {
    if (seg != uri.pathHead) rawPath.push_back('/');
    rawPath.append(textOf(seg->text));
  }
  uriFreeUriMembersA(&uri);
  out.path = percentDecode(rawPath);
  return out;
}

Result<std::string> resourcePath(const ParsedReference& ref) {
  // A one-letter scheme would be a drive letter elsewhere; with no drives
  // here it is refused like every other scheme.
  if (ref.scheme.empty() && ref.authority.empty() && !ref.path.empty()) return ref.path;
  return Error("only local filesystem resources are supported");
}

Result<std::string> ResourceDataURL(std::string_view documentPath, std::string_view reference) {
  Result<ParsedReference> parsed = parseReference(reference);
  if (!parsed) return parsed.error().Wrap("parse resource reference");
  Result<std::string> rel = resourcePath(*parsed);
  if (!rel) return rel.error();
  if (documentPath.empty()) return Error("save the document before using relative resources");

  Result<std::string> abs = path::Abs(path::Join(path::Dir(documentPath), *rel));
  if (!abs) return abs.error().Wrap("resolve resource");

  io::StatResult st = io::Stat(*abs);
  if (st.error) return st.error.Wrap("stat resource");
  // Only regular files: a device or FIFO (think /dev/zero) reports a small
  // size yet never ends, and would block or exhaust memory.
  static const Error kNotFileOrTooLarge("resource is not a file or is larger than 25 MiB");
  if (!st.info.regular || st.info.size > kMaxResourceSize) return kNotFileOrTooLarge;

  Result<io::InputFile> file = io::InputFile::Open(*abs, /*nonBlocking=*/true);
  if (!file) return file.error().Wrap("read resource");
  Result<io::FileInfo> info = file->Info();
  if (!info) return info.error().Wrap("read resource");
  if (!info->regular) return kNotFileOrTooLarge;
  // The file may have grown since it was measured; the read stays bounded.
  Result<std::string> data = file->ReadAll(kMaxResourceSize);
  if (!data) return data.error().Wrap("read resource");
  if (data->size() > kMaxResourceSize) return kNotFileOrTooLarge;

  Result<std::string> type = imageMediaType(*abs, *data);
  if (!type) return type.error();

  std::string url = "data:";
  url.append(*type).append(";base64,").append(Base64(*data));
  return url;
}

}  // namespace tavlo::files
