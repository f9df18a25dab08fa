/*
 * Checks that Quote wraps text in double quotes the way Go's strconv.Quote does: backslash and
 * quote are escaped, control and invalid bytes become escapes, and non-ASCII text is kept only
 * when it is printable.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  // Each invalid byte is escaped on its own, so two bad bytes give two \x sequences, while the
  // empty string is just a pair of quotes.
  const Case cases[] = {
      {"", "\"\""},
      {"plain.md", "\"plain.md\""},
      {"C:\\dir\\a.md", "\"C:\\\\dir\\\\a.md\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable non-ASCII kept
      {"bad\xff\xfe", "\"bad\\xff\\xfe\""},
      {"\xc2\x85", "\"\\u0085\""},  // C1 control
      {"a\xc2\xa0"
       "b",
       "\"a\\u00a0b\""},                             // no-break space
      {"\xe2\x80\xa8", "\"\\u2028\""},               // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},               // BOM
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},       // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavlo
