// Logs that are not UTF-8: the single-byte encodings Latin-1 and
// Windows-1252, and UTF-16 in either byte order. Offsets stay offsets in the
// file's own bytes everywhere; only the text handed to the page is converted
// to UTF-8, and search runs on the file's bytes in the chosen encoding.
//
// The page maps positions in that text back to bytes by the encoding alone:
// every character of a single-byte encoding is one UTF-16 code unit in the
// page (all of them lie in the BMP) and one byte of the file; for UTF-16 every
// code unit of the page's string is two bytes of the file (a lone surrogate
// becomes one U+FFFD, still one unit). The readers keep that exact by starting
// and ending windows on unit boundaries (even offsets for UTF-16) and by
// leaving a byte-order mark at the start of the file out of the text.
//
// Editing stays UTF-8 only: windows of any other encoding are never editable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logstore/log_file.h"
#include "logstore/log_records.h"
#include "matcher/matcher.h"
#include "matcher/scan.h"

namespace tavlo {

enum class logEncoding { utf8, latin1, windows1252, utf16le, utf16be };

// "utf-8", "latin1", "windows-1252", "utf-16le", "utf-16be".
std::string_view logEncodingName(logEncoding enc);
std::optional<logEncoding> parseLogEncoding(std::string_view name);
// Bytes per code unit: 2 for UTF-16, else 1.
inline int logUnitBytes(logEncoding enc) {
  return enc == logEncoding::utf16le || enc == logEncoding::utf16be ? 2 : 1;
}

// The encoding a file's first bytes announce: FF FE is UTF-16 LE, FE FF
// UTF-16 BE, anything else (a UTF-8 mark included) UTF-8.
logEncoding logEncodingOfBOM(std::string_view head);
// The same, read from the start of file.
Result<logEncoding> logEncodingOfFile(const LogFile& file, int64_t size);
// Length of enc's own byte-order mark when head starts with it (2 for a
// UTF-16 mark of the same byte order), else 0.
int64_t logBOMBytes(logEncoding enc, std::string_view head);

// Appends bytes, taken in encoding enc (never UTF-8), to out as UTF-8. For
// UTF-16 a lone surrogate, and an odd byte at the end, become one U+FFFD each.
void appendDecodedLog(logEncoding enc, std::string_view bytes, std::string& out);
std::string decodeLog(logEncoding enc, std::string_view bytes);

struct logEntry;
// The readers for encodings other than UTF-8. Expect the entry locked and
// refreshed, with its file open and offset >= 0.
Result<LogChunk> readEncodedLines(logEntry& e, int64_t offset, bool align);
Result<LogChunk> readEncodedLinesBefore(logEntry& e, int64_t offset);
Result<LogWindow> readEncodedWindow(logEntry& e, int64_t offset);

// Case-insensitive literal search on text in a non-UTF-8 encoding, with the
// Matcher's semantics restricted to what the encoding can express: each
// character of the query matches the members of its simple case-folding orbit
// that the encoding has, unit for unit. A query character the encoding lacks
// makes a query that matches nothing. Every match is exactly MaxMatchBytes()
// long, and for UTF-16 starts at an even position of the text (callers pass
// text that starts at an even offset of the file).
class encodedMatcher {
 public:
  static std::shared_ptr<const encodedMatcher> Compile(std::string_view query, logEncoding enc);

  size_t Find(std::string_view text, size_t from) const;
  // Matches that start below limit and end within text; each scan resumes
  // one unit after a match start, so overlapping matches all count.
  Matcher::BlockScan Scan(std::string_view text, size_t limit) const;
  size_t MaxMatchBytes() const { return bytes_; }
  bool Never() const { return never_; }

 private:
  bool matchesAt(const unsigned char* p) const;

  int width_ = 1;
  bool bigEndian_ = false;
  bool never_ = false;  // some query character has no form in the encoding
  size_t bytes_ = 1;
  // The units acceptable at one position of a match: the forms of a
  // case-folding orbit, which has at most four members.
  static constexpr int kMaxUnits = 4;
  struct unitSet {
    uint16_t u[kMaxUnits] = {};
    int n = 0;
  };
  std::vector<unitSet> units_;
  matcher_detail::Prefilter pf_;
  size_t anchor_ = 0;  // byte index in a match that pf_.first tests
  matcher_detail::ScanFn scan_ = nullptr;
};

}  // namespace tavlo
