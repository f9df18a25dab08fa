// Logs read in Latin-1, Windows-1252 and UTF-16: lines, windows and search on
// real files, with byte offsets in the file's own bytes and text converted to
// UTF-8; search counts checked against the UTF-8 matcher on converted text.
#include <random>
#include <thread>

#include "base/utf8.h"
#include "logstore/log_encoding.h"
#include "logstore/log_entry.h"
#include "matcher/matcher.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

using namespace std::string_literals;

constexpr int64_t MiB = 1048576;

const logEncoding kAll[] = {logEncoding::latin1, logEncoding::windows1252, logEncoding::utf16le, logEncoding::utf16be};

std::string utf8Of(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) utf8::AppendRune(out, r);
  return out;
}

// UTF-16 code units of a UTF-8 string, as the page counts them.
int64_t pageUnits(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    n += d.rune >= 0x10000 ? 2 : 1;
    i += size_t(d.size);
  }
  return n;
}

void putUnit(std::string& out, uint16_t u, bool be) {
  const char lo = char(u & 0xFF);
  const char hi = char(u >> 8);
  out += be ? std::string{hi, lo} : std::string{lo, hi};
}

// s in enc; characters of a single-byte encoding must be code points below
// 0x100 (Windows-1252 tests pick theirs from that range too).
std::string encode(logEncoding enc, const std::u32string& s, bool bom = true) {
  std::string out;
  const bool be = enc == logEncoding::utf16be;
  if (logUnitBytes(enc) == 1) {
    for (char32_t r : s) out.push_back(char(r));
    return out;
  }
  if (bom) putUnit(out, 0xFEFF, be);
  for (char32_t r : s) {
    if (r >= 0x10000) {
      putUnit(out, uint16_t(0xD800 + ((r - 0x10000) >> 10)), be);
      putUnit(out, uint16_t(0xDC00 + ((r - 0x10000) & 0x3FF)), be);
    } else {
      putUnit(out, uint16_t(r), be);
    }
  }
  return out;
}

class Encoding : public TempDir {
 protected:
  uint64_t open(const std::string& content, logEncoding enc) {
    Result<LogInfo> info = store_.Open(makeLog("e" + std::to_string(++files_) + ".log", content));
    EXPECT_TRUE(info.ok());
    Result<LogInfo> set = store_.SetEncoding(info->Handle, logEncodingName(enc));
    EXPECT_TRUE(set.ok());
    return info->Handle;
  }
  int64_t findNow(uint64_t h, std::string_view q, int64_t offset, bool previous) {
    Result<uint64_t> id = store_.StartFind(h, q, offset, previous);
    if (!id.ok()) {
      ADD_FAILURE() << id.error().message();
      return -2;
    }
    for (int i = 0; i < 60000; ++i) {
      Result<LogSearchResult> r = store_.PollFind(h, *id);
      if (!r.ok()) break;
      if (r->Done) {
        EXPECT_EQ(r->Error, "");
        return r->Offset;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "find did not end";
    return -2;
  }
  LogCountResult countNow(uint64_t h, std::string_view q, uint64_t* id = nullptr) {
    Result<uint64_t> started = store_.StartCount(h, q);
    if (!started.ok()) {
      ADD_FAILURE() << started.error().message();
      return {};
    }
    if (id) *id = *started;
    for (int i = 0; i < 60000; ++i) {
      Result<LogCountResult> r = store_.PollCount(h, *started, -1);
      if (!r.ok()) break;
      if (r->Done) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "count did not end";
    return {};
  }

  int files_ = 0;
  LogStore store_;
};

TEST(EncodingNames, ParseAndDecode) {
  for (logEncoding enc :
       {logEncoding::utf8, logEncoding::latin1, logEncoding::windows1252, logEncoding::utf16le, logEncoding::utf16be})
    EXPECT_EQ(parseLogEncoding(logEncodingName(enc)), enc);
  EXPECT_EQ(parseLogEncoding("UTF-8"), std::nullopt);
  EXPECT_EQ(parseLogEncoding("cp1252"), std::nullopt);

  // Latin-1 is the code point itself; Windows-1252 differs in 0x80-0x9F only,
  // its undefined bytes taken as the C1 controls.
  EXPECT_EQ(decodeLog(logEncoding::latin1, "\x80\x9F\xE9\xFF"), utf8Of(U"\u0080\u009F\u00E9\u00FF"));
  EXPECT_EQ(decodeLog(logEncoding::windows1252, "\x80\x81\x8A\x8D\x8F\x90\x99\x9D\x9F\xA0\xE9"),
            utf8Of(U"\u20AC\u0081\u0160\u008D\u008F\u0090\u2122\u009D\u0178\u00A0\u00E9"));

  struct Case {
    const char* name;
    std::string le;
    std::u32string want;
  };
  const Case cases[] = {
      {"pair", std::string("a\0\x01\xD8\x00\xDC", 6), U"a\U00010400"},
      {"lone high before a letter",
       std::string("\x01\xD8"
                   "b\0",
                   4),
       U"\uFFFDb"},
      {"lone low",
       std::string("\x00\xDC"
                   "c\0",
                   4),
       U"\uFFFDc"},
      {"high at the end", std::string("d\0\x00\xD8", 4), U"d\uFFFD"},
      {"odd byte at the end", std::string("e\0f", 3), U"e\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeLog(logEncoding::utf16le, c.le), utf8Of(c.want)) << c.name;
    std::string be = c.le;
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(decodeLog(logEncoding::utf16be, be), utf8Of(c.want)) << c.name;
  }
}

TEST_F(Encoding, OpenTakesTheEncodingFromTheByteOrderMark) {
  struct Case {
    const char* name;
    std::string content;
    const char* encoding;
    bool binary;
  };
  const Case cases[] = {
      {"UTF-16 LE", std::string("\xFF\xFEh\0i\0\n\0", 8), "utf-16le", false},
      {"UTF-16 BE", std::string("\xFE\xFF\0h\0i\0\n", 8), "utf-16be", false},
      {"UTF-8 mark", "\xEF\xBB\xBFhi\n", "utf-8", false},
      {"no mark", "hi\n", "utf-8", false},
      {"NUL without a mark", std::string("h\0i\0", 4), "utf-8", true},
      {"one byte", "\xFF", "utf-8", false},
  };
  for (const Case& c : cases) {
    Result<LogInfo> info = store_.Open(makeLog("b.log", c.content));
    ASSERT_TRUE(info.ok()) << c.name;
    EXPECT_EQ(info->Encoding, c.encoding) << c.name;
    EXPECT_EQ(ToJSON(*info)["encoding"], c.encoding) << c.name;
    EXPECT_EQ(info->Binary, c.binary) << c.name;
    EXPECT_EQ(store_.Stat(info->Handle)->Encoding, c.encoding) << c.name;
  }
}

TEST_F(Encoding, SetEncodingRaisesTheRevisionAndDropsJobs) {
  const uint64_t h = store_.Open(makeLog("s.log", std::string(3 * MiB, 'a')))->Handle;
  Result<LogInfo> bad = store_.SetEncoding(h, "utf-32");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unknown encoding");
  EXPECT_EQ(store_.Stat(h)->Revision, 1u);

  const uint64_t id = *store_.StartCount(h, "a");
  Result<LogInfo> set = store_.SetEncoding(h, "latin1");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->Encoding, "latin1");
  EXPECT_EQ(set->Revision, 2u);
  Result<LogCountResult> polled = store_.PollCount(h, id, -1);
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error().message(), "count is no longer active");

  // The same encoding again changes nothing.
  EXPECT_EQ(store_.SetEncoding(h, "latin1")->Revision, 2u);
  EXPECT_EQ(store_.SetEncoding(h, "utf-16be")->Revision, 3u);
  EXPECT_EQ(store_.Stat(h)->Encoding, "utf-16be");

  Result<LogInfo> edit = store_.Replace(h, 0, 0, "x");
  ASSERT_FALSE(edit.ok());
  EXPECT_EQ(edit.error().message(), "only UTF-8 logs can be edited");

  ASSERT_FALSE(store_.Close(h));
  Result<LogInfo> closed = store_.SetEncoding(h, "latin1");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "log handle is closed");
}

// The same lines in every encoding: offsets in file bytes, CR dropped, the
// mark left out, and windows that map back to bytes by the encoding alone.
TEST_F(Encoding, LinesAndWindowsInEveryEncoding) {
  for (logEncoding enc : kAll) {
    SCOPED_TRACE(std::string(logEncodingName(enc)));
    const int64_t w = logUnitBytes(enc);
    const bool wide = w == 2;
    // U+0A0D is the bytes 0D 0A in UTF-16 LE and 0A 0D in BE: never a line end.
    const std::u32string first = wide ? U"h\u00E9llo \u0A0D\U00010400" : U"h\u00E9llo \u00FF";
    const std::u32string text = first + U"\r\nw\u00F6rld\nlast";
    const std::string bytes = encode(enc, text);
    const int64_t bom = wide ? 2 : 0;
    const int64_t firstLen = int64_t(encode(enc, first, false).size());
    const int64_t second = bom + firstLen + 2 * w;
    const int64_t third = second + 6 * w;
    const int64_t size = int64_t(bytes.size());
    const uint64_t h = open(bytes, enc);

    Result<LogChunk> c = store_.Read(h, 0, false);
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c->Lines.size(), 3u);
    EXPECT_EQ(c->Lines[0].Offset, bom);
    EXPECT_EQ(c->Lines[0].Text, utf8Of(first));
    EXPECT_FALSE(c->Lines[0].Truncated);
    EXPECT_EQ(c->Lines[0].Next, second);
    EXPECT_EQ(c->Lines[1].Text, "w\xC3\xB6rld");
    EXPECT_EQ(c->Lines[1].Next, third);
    EXPECT_EQ(c->Lines[2].Text, "last");
    EXPECT_EQ(c->Lines[2].Next, size);
    EXPECT_FALSE(c->Lines[2].Truncated);
    EXPECT_EQ(c->Next, size);

    Result<LogChunk> b = store_.ReadBefore(h, size);
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->Lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(b->Lines[i].Offset, c->Lines[i].Offset) << i;
      EXPECT_EQ(b->Lines[i].Next, c->Lines[i].Next) << i;
      EXPECT_EQ(b->Lines[i].Text, c->Lines[i].Text) << i;
    }

    // Aligned from inside the second line (an odd offset for UTF-16).
    Result<LogChunk> a = store_.Read(h, second + 2 * w + 1, true);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a->Lines.size(), 2u);
    EXPECT_EQ(a->Lines[0].Offset, second);
    EXPECT_FALSE(a->Lines[0].Truncated);
    // Unaligned, from the middle: a partial line on a unit boundary.
    Result<LogChunk> p = store_.Read(h, second + 2 * w + 1, false);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->Lines[0].Offset, second + 2 * w + (wide ? 0 : 1));
    EXPECT_TRUE(p->Lines[0].Truncated);
    EXPECT_EQ(store_.Read(h, size, false)->Lines.size(), 0u);

    Result<LogWindow> win = store_.ReadWindow(h, 5);
    ASSERT_TRUE(win.ok());
    EXPECT_EQ(win->Offset, bom);
    EXPECT_EQ(win->Text, utf8Of(text));
    EXPECT_FALSE(win->Editable);
    EXPECT_EQ(pageUnits(win->Text) * w, size - win->Offset);
  }
}

TEST_F(Encoding, LongUtf16LineIsCutOnUnits) {
  std::u32string line(10000, U'x');
  line[8191] = U'\U00010400';  // a pair cut by the 16 KiB limit (units 8191, 8192)
  const std::string bytes = encode(logEncoding::utf16le, line + U"\nend\n");
  const uint64_t h = open(bytes, logEncoding::utf16le);
  const int64_t lineBytes = 2 * 10001;
  Result<LogChunk> c = store_.Read(h, 0, false);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c->Lines.size(), 2u);
  EXPECT_TRUE(c->Lines[0].Truncated);
  EXPECT_EQ(c->Lines[0].Next, 2 + lineBytes + 2);
  EXPECT_EQ(pageUnits(c->Lines[0].Text), 8192);
  EXPECT_EQ(c->Lines[0].Text.substr(c->Lines[0].Text.size() - 3), "\xEF\xBF\xBD");

  Result<LogChunk> b = store_.ReadBefore(h, 2 + lineBytes + 2);
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(b->Lines.size(), 1u);
  EXPECT_EQ(b->Lines[0].Offset, 2 + lineBytes - 16384);
  EXPECT_TRUE(b->Lines[0].Truncated);
  EXPECT_EQ(pageUnits(b->Lines[0].Text), 8192);
}

// A window never begins or ends inside a surrogate pair, nor ends on a CR,
// so the page's text is two file bytes per code unit throughout.
TEST_F(Encoding, Utf16WindowEdgesStayOnCharacters) {
  for (logEncoding enc : {logEncoding::utf16le, logEncoding::utf16be}) {
    SCOPED_TRACE(std::string(logEncodingName(enc)));
    const int64_t units = 1600000;
    std::u32string s(size_t(units), U'y');
    // Window from 0: bytes [2, 2 + 2 MiB) would end after the high half of
    // the pair at unit MiB - 1 (bytes 2 + 2 MiB - 2 ...), with a CR before.
    s[size_t(MiB - 2)] = U'\r';
    s[size_t(MiB - 1)] = U'\U00010428';
    s.erase(size_t(MiB), 1);  // the pair takes two units
    const std::string bytes = encode(enc, s);
    const uint64_t h = open(bytes, enc);
    Result<LogWindow> w0 = store_.ReadWindow(h, 0);
    ASSERT_TRUE(w0.ok());
    EXPECT_EQ(w0->Offset, 2);
    EXPECT_EQ(pageUnits(w0->Text), MiB - 2);
    EXPECT_EQ(w0->Text.back(), 'y');

    // A window asked for so that it would start on the low half of the pair.
    const int64_t low = 2 + 2 * MiB;
    Result<LogWindow> w1 = store_.ReadWindow(h, low + 524288);
    ASSERT_TRUE(w1.ok());
    EXPECT_EQ(w1->Offset, low - 2);
    EXPECT_EQ(w1->Text.substr(0, 4), "\xF0\x90\x90\xA8");
    EXPECT_EQ(pageUnits(w1->Text) * 2, int64_t(bytes.size()) - w1->Offset);
    // An odd offset still gives an even start.
    EXPECT_EQ(store_.ReadWindow(h, 700001)->Offset % 2, 0);
  }
}

TEST_F(Encoding, OddLengthUtf16FileEndsWithReplacement) {
  std::string bytes = encode(logEncoding::utf16le, U"ab\ncd");
  bytes.push_back('e');
  const uint64_t h = open(bytes, logEncoding::utf16le);
  const int64_t size = int64_t(bytes.size());
  Result<LogChunk> c = store_.Read(h, 0, false);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c->Lines.size(), 2u);
  EXPECT_EQ(c->Lines[1].Text, "cd\xEF\xBF\xBD");
  EXPECT_EQ(c->Lines[1].Next, size);
  // Following the end does not return the odd byte again.
  EXPECT_EQ(store_.Read(h, size, false)->Lines.size(), 0u);
  EXPECT_EQ(store_.ReadBefore(h, size)->Lines.back().Text, "cd\xEF\xBF\xBD");
  Result<LogWindow> w = store_.ReadWindow(h, 0);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->Text, "ab\ncd");
}

// Everything the matcher says, against the UTF-8 matcher on the converted
// text: counts, finds from offsets around the block boundaries, ordinals.
TEST_F(Encoding, SearchAgreesWithTheConvertedText) {
  struct Plan {
    logEncoding enc;
    std::u32string alphabet;
    std::vector<std::string> queries;
  };
  const std::vector<Plan> plans = {
      {logEncoding::latin1,
       U"aAbBsSkK\n\r\u00E9\u00C9\u00FF\u00B5\u00DF.",
       {"ab", "AA", "\u00C9", "\u00E9b", "\u017F", "K\u212A", "\u00B5", "\u03BC", "\u20AC", "\u03A9", "\n"}},
      {logEncoding::windows1252,
       U"aAbBsS\n\u00E9\u00C9\u00FF\u0080\u0081\u008A\u009A\u009F.",
       {"ab", "\u00FF", "\u0178a", "\u0160", "\u20ACa", "\u0081", "\u017F", "\u03A9"}},
      {logEncoding::utf16le,
       U"aAkK\u212As\u017F\u00E9\u00C9\u03A3\u03C3\u03C2\u6100\u4100\u0000\u0A0D\n\r\U00010400\U00010428"s,
       {"a", "ak", "K", "\u017F", "\u03C3a", "\U00010400", "a\U00010428", "\u00E9", "\n", "\u0A0D", "aa"}},
      {logEncoding::utf16be,
       U"aAkK\u212As\u00E9\u00C9\u03A3\u03C3\u6100\u4100\u0000\u0A0D\n\r\U00010400\U00010428"s,
       {"a", "k", "\u03A3", "\U00010428k", "\u00C9", "aa"}},
  };
  for (const Plan& plan : plans) {
    SCOPED_TRACE(std::string(logEncodingName(plan.enc)));
    const bool wide = logUnitBytes(plan.enc) == 2;
    std::mt19937 rng(7);
    std::u32string text;
    const size_t chars = wide ? 1100000 : 2 * MiB + 777;
    text.reserve(chars);
    for (size_t i = 0; i < chars; ++i) {
      // Mostly dots, so that the rare queries leave whole blocks empty.
      const uint32_t r = rng();
      text.push_back(r % 4 == 0 ? plan.alphabet[(r >> 8) % plan.alphabet.size()] : U'.');
    }
    const std::string bytes = encode(plan.enc, text);
    const uint64_t h = open(bytes, plan.enc);
    const int64_t size = int64_t(bytes.size());
    const int64_t bom = wide ? 2 : 0;

    // The converted text, and the file offset of each of its characters.
    std::string conv;
    std::vector<int64_t> offsetAt;  // by byte of conv
    int64_t off = bom;
    for (char32_t r : text) {
      if (wide)
        utf8::AppendRune(conv, r);
      else
        appendDecodedLog(plan.enc, std::string(1, char(r)), conv);
      offsetAt.resize(conv.size(), off);
      off += wide && r >= 0x10000 ? 4 : wide ? 2 : 1;
    }

    for (const std::string& q : plan.queries) {
      SCOPED_TRACE(q);
      Result<Matcher> m = Matcher::Compile(q);
      ASSERT_TRUE(m.ok());
      std::vector<int64_t> starts;
      for (size_t at = m->Find(conv, 0); at != Matcher::npos;
           at = m->Find(conv, at + size_t(utf8::DecodeRune(std::string_view(conv).substr(at)).size)))
        starts.push_back(offsetAt[at]);

      uint64_t id = 0;
      const LogCountResult r = countNow(h, q, &id);
      EXPECT_EQ(r.Error, "");
      ASSERT_EQ(r.Total, int64_t(starts.size()));
      if (!starts.empty()) {
        const size_t mid = starts.size() / 2;
        EXPECT_EQ(store_.PollCount(h, id, starts[mid])->Ordinal, int64_t(mid + 1));
        EXPECT_EQ(store_.PollCount(h, id, starts.back())->Ordinal, int64_t(starts.size()));
      }
      if (starts.size() > 2000) continue;  // finds are exercised by the rarer queries
      for (int64_t o : {int64_t(0), MiB - 3, MiB - 1, MiB, MiB + 1, 2 * MiB - 2, size - 1, size}) {
        auto next = std::lower_bound(starts.begin(), starts.end(), o);
        EXPECT_EQ(findNow(h, q, o, false), next == starts.end() ? -1 : *next) << "forward from " << o;
        EXPECT_EQ(findNow(h, q, o, true), next == starts.begin() ? -1 : *std::prev(next)) << "backward from " << o;
      }
    }
  }
}

// Bytes of a letter at an odd offset of UTF-16 text are no match.
TEST_F(Encoding, Utf16MatchesOnlyOnUnitBoundaries) {
  // LE: U+6100 U+0000 is 00 61 00 00, an "a" at offset 1 (3 after the mark).
  const uint64_t le = open(encode(logEncoding::utf16le, U"\u6100\u0000\u6100\u0000a"s), logEncoding::utf16le);
  EXPECT_EQ(countNow(le, "a").Total, 1);
  EXPECT_EQ(findNow(le, "a", 0, false), 10);
  EXPECT_EQ(findNow(le, "a", 3, false), 10);
  EXPECT_EQ(findNow(le, "a", 11, true), 10);
  EXPECT_EQ(findNow(le, "a", 10, true), -1);
}

}  // namespace
}  // namespace tavlo::testing
