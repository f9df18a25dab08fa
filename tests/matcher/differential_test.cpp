// Runs the matcher and RE2 on the same generated queries and texts and
// requires the same match starts. RE2 is given "(?i:" + quoted query + ")",
// and its starts are collected by resuming one character after each start.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "matcher/matcher.h"
#include "matcher/scan.h"

namespace tavlo {
namespace matcher_detail {
// Readable parameters in test names and listings.
void PrintTo(ScanIsa isa, std::ostream* os) {
  *os << (isa == ScanIsa::kBest ? "Best" : isa == ScanIsa::kSse2 ? "Sse2" : "Scalar");
}
}  // namespace matcher_detail

namespace {

using Starts = std::vector<size_t>;

std::unique_ptr<RE2> reference(const std::string& query) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(int64_t{256} << 20);
  return std::make_unique<RE2>("(?i:" + RE2::QuoteMeta(query) + ")", options);
}

// Match starts below limit, and each match's length.
Starts referenceStarts(const RE2& re, std::string_view text, Starts* lengths = nullptr) {
  Starts out;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - text.data());
    out.push_back(start);
    if (lengths) lengths->push_back(m.size());
    const int width = utf8::DecodeRune(text.substr(start)).size;
    pos = start + static_cast<size_t>(width > 0 ? width : 1);
  }
  return out;
}

Starts matcherStarts(const Matcher& m, std::string_view text) {
  Starts out;
  for (size_t p = m.Find(text, 0); p != Matcher::npos; p = m.Find(text, p + 1)) out.push_back(p);
  return out;
}

// Pieces that make texts and queries interesting: case-fold orbits whose
// members differ in length, look-alikes that must not match, invalid bytes,
// truncated sequences and separators.
const std::vector<std::string>& fragments() {
  static const std::vector<std::string> f = {"a",
                                             "A",
                                             "b",
                                             "e",
                                             "E",
                                             "r",
                                             "R",
                                             "o",
                                             "x",
                                             "k",
                                             "K",
                                             "\u212A",
                                             "s",
                                             "S",
                                             "\u017F",
                                             "ss",
                                             "SS",
                                             "ß",
                                             "ẞ",
                                             "Σ",
                                             "σ",
                                             "ς",
                                             "Å",
                                             "å",
                                             "\u212B",
                                             "İ",
                                             "ı",
                                             "i",
                                             "I",
                                             "θ",
                                             "ϑ",
                                             "Θ",
                                             "ϴ",
                                             "é",
                                             "É",
                                             "р",
                                             "Р",
                                             "µ",
                                             "μ",
                                             "Μ",
                                             "ǅ",
                                             "ǆ",
                                             "Ǆ",
                                             "ι",
                                             "\u0345",
                                             "\u1FBE",
                                             "ﬀ",
                                             "ﬅ",
                                             "ﬆ",
                                             "\U0001E900",
                                             "\U0001E922",
                                             "\U00010400",
                                             "\U00010428",
                                             "😀",
                                             ".",
                                             "*",
                                             "(",
                                             "\\",
                                             " ",
                                             "\n",
                                             std::string(1, '\0'),
                                             "\xff",
                                             "\x80",
                                             "\xc3",
                                             "\xe2\x84",
                                             "\xf0\x9f\x98",
                                             "\xed\xa0\x80",
                                             "\xc0\xaf",
                                             "\xef\xbf\xbd"};
  return f;
}

bool isValidQueryFragment(const std::string& s) {
  // RE2 refuses invalid UTF-8 but accepts encoded surrogates.
  return utf8::Valid(s) || s == "\xed\xa0\x80";
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string Query() {
    std::string q;
    const size_t n = 1 + Below(5);
    while (q.size() == 0 || Below(n + 1) != 0) {
      const std::string& f = fragments()[Below(fragments().size())];
      if (isValidQueryFragment(f)) q += f;
    }
    return q;
  }

  // Text made of fragments with copies of the query spliced in, each
  // character of a copy swapped for a random member of its orbit as RE2 sees
  // it, so that texts hold many real matches next to near misses.
  std::string Text(const std::string& query, size_t fragmentsWanted) {
    std::string t;
    while (fragmentsWanted-- > 0) {
      if (Below(6) == 0) {
        t += Variant(query);
      } else {
        t += fragments()[Below(fragments().size())];
      }
    }
    return t;
  }

  std::string Variant(const std::string& query) {
    std::string out;
    for (size_t i = 0; i < query.size();) {
      int w = utf8::DecodeRune(std::string_view(query).substr(i)).size;
      if (query.compare(i, 3, "\xed\xa0\x80") == 0) w = 3;
      const std::string ch = query.substr(i, static_cast<size_t>(w));
      i += static_cast<size_t>(w);
      std::vector<std::string> members;
      auto re = reference(ch);
      for (const std::string& f : fragments())
        if (RE2::FullMatch(f, *re)) members.push_back(f);
      out += members.empty() || Below(4) == 0 ? ch : members[Below(members.size())];
      // Occasionally break the copy so that partial matches appear.
      if (Below(40) == 0) out += "x";
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Runs every check of one query on one text.
void compareOn(const std::string& query, const std::string& original, const Matcher& m, const RE2& re) {
  Starts lengths;
  const Starts want = referenceStarts(re, original, &lengths);
  // An allocation of exactly the text's size, so that the address sanitizer
  // sees any read past its end.
  const std::vector<char> exact(original.begin(), original.end());
  const std::string_view text(exact.data(), exact.size());
  ASSERT_EQ(matcherStarts(m, text), want) << "query " << ::testing::PrintToString(query) << " text "
                                          << ::testing::PrintToString(text) << " strategy " << m.Strategy();
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(m.MatchLength(text, want[i]), lengths[i]);
  // Every position as a start, a limit and a bound for the last match.
  size_t next = 0;  // index of the first wanted start >= pos
  for (size_t pos = 0; pos <= text.size(); ++pos) {
    while (next < want.size() && want[next] < pos) ++next;
    const size_t first = next < want.size() ? want[next] : Matcher::npos;
    ASSERT_EQ(m.Find(text, pos), first) << "from " << pos;
    const Matcher::BlockScan s = m.Scan(text, pos);
    ASSERT_EQ(s.count, next) << "limit " << pos;
    ASSERT_EQ(s.last, next > 0 ? want[next - 1] : Matcher::npos) << "limit " << pos;
    ASSERT_EQ(m.FindLast(text, pos), s.last);
  }
}

std::string isaName(matcher_detail::ScanIsa isa) {
  std::ostringstream os;
  matcher_detail::PrintTo(isa, &os);
  return os.str();
}

class Differential : public ::testing::TestWithParam<matcher_detail::ScanIsa> {
 protected:
  void SetUp() override { matcher_detail::SetScanIsa(GetParam()); }
  void TearDown() override { matcher_detail::SetScanIsa(matcher_detail::ScanIsa::kBest); }
};

TEST_P(Differential, RandomQueriesAndTextsGiveRE2sMatchStarts) {
  Generator g(1234 + static_cast<uint32_t>(GetParam()));
  for (int round = 0; round < 1500; ++round) {
    const std::string query = g.Query();
    auto re = reference(query);
    ASSERT_TRUE(re->ok()) << re->error();
    Result<Matcher> m = Matcher::Compile(query);
    ASSERT_TRUE(m.ok()) << m.error().message();
    // Short texts, and long ones that run through the vector loops and tails.
    const std::string text = g.Text(query, round % 4 == 0 ? 40 + g.Below(200) : g.Below(30));
    compareOn(query, text, *m, *re);
    if (HasFatalFailure()) return;
  }
}

TEST_P(Differential, AsciiQueriesOnLongLogLikeText) {
  Generator g(99);
  const char* words[] = {"ERROR", "Timeout", "user", "connection reset", "x", "0042", "[WARN]", "tt", "zz:z"};
  std::string text;
  const char* pieces[] = {
      "2024-01-01 ",      "INFO ", "error ",   "TIMEOUT ", "timeOut", "User=", "conn ",  "ection reset",
      "CONNECTION RESET", "\n",    "\xc3\xa9", "\xff",     "ttt",     "ZZ:Z",  "[warn]", "00042"};
  for (int i = 0; i < 3000; ++i) text += pieces[g.Below(std::size(pieces))];
  for (const char* w : words) {
    auto re = reference(w);
    Result<Matcher> m = Matcher::Compile(w);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(matcherStarts(*m, text), referenceStarts(*re, text)) << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Differential,
                         ::testing::Values(matcher_detail::ScanIsa::kBest, matcher_detail::ScanIsa::kSse2,
                                           matcher_detail::ScanIsa::kScalar),
                         [](const auto& info) { return isaName(info.param); });

// The log store's way of counting: blocks of blockSize bytes, each read with
// MaxMatchBytes()-1 bytes of overlap, counting only starts inside the block.
uint64_t countByBlocks(const Matcher& m, std::string_view text, size_t blockSize) {
  uint64_t total = 0;
  for (size_t b = 0; b < text.size(); b += blockSize) {
    const size_t len = std::min(text.size() - b, blockSize - 1 + m.MaxMatchBytes());
    total += m.Count(text.substr(b, len), std::min(text.size() - b, blockSize));
  }
  return total;
}

// Forward find as the log store does it: the first match that starts inside a
// block of blockSize bytes from pos.
size_t findByBlocks(const Matcher& m, std::string_view text, size_t pos, size_t blockSize) {
  for (; pos < text.size(); pos += blockSize) {
    const size_t len = std::min(text.size() - pos, blockSize - 1 + m.MaxMatchBytes());
    const size_t p = m.Find(text.substr(pos, len), 0);
    if (p != Matcher::npos && p < blockSize) return pos + p;
  }
  return Matcher::npos;
}

// Backward find: the last match that starts before pos, block by block.
size_t findLastByBlocks(const Matcher& m, std::string_view text, size_t pos, size_t blockSize) {
  while (pos > 0) {
    const size_t from = pos > blockSize ? pos - blockSize : 0;
    const size_t len = std::min(text.size() - from, blockSize - 1 + m.MaxMatchBytes());
    const size_t p = m.FindLast(text.substr(from, len), pos - from);
    if (p != Matcher::npos) return from + p;
    pos = from;
  }
  return Matcher::npos;
}

TEST(Differential, BlockScansCountAndFindEveryMatchOnceWhateverTheBlockSize) {
  Generator g(7);
  for (int round = 0; round < 300; ++round) {
    const std::string query = g.Query();
    auto re = reference(query);
    Result<Matcher> m = Matcher::Compile(query);
    ASSERT_TRUE(m.ok());
    const std::string text = g.Text(query, 20 + g.Below(60));
    const Starts want = referenceStarts(*re, text);
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{13}, size_t{64}}) {
      ASSERT_EQ(countByBlocks(*m, text, block), want.size()) << query << " block " << block;
      size_t next = 0;
      for (size_t pos = 0; pos <= text.size(); ++pos) {
        while (next < want.size() && want[next] < pos) ++next;
        ASSERT_EQ(findByBlocks(*m, text, pos, block), next < want.size() ? want[next] : Matcher::npos);
        ASSERT_EQ(findLastByBlocks(*m, text, pos, block), next > 0 ? want[next - 1] : Matcher::npos);
      }
    }
  }
}

TEST(Differential, LongQueriesWithFoldedCharactersThroughout) {
  Generator g(5);
  for (int round = 0; round < 40; ++round) {
    std::string query;
    while (query.size() < 40 + g.Below(200)) {
      const std::string& f = fragments()[g.Below(fragments().size())];
      if (isValidQueryFragment(f)) query += f;
    }
    auto re = reference(query);
    ASSERT_TRUE(re->ok()) << re->error();
    Result<Matcher> m = Matcher::Compile(query);
    ASSERT_TRUE(m.ok());
    std::string text;
    for (int i = 0; i < 6; ++i) text += g.Text(query, 10) + g.Variant(query);
    EXPECT_EQ(matcherStarts(*m, text), referenceStarts(*re, text)) << ::testing::PrintToString(query);
  }
}

}  // namespace
}  // namespace tavlo
