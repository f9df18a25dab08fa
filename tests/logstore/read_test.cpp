/*
 * Checks how LogStore turns a log's bytes into lines and editing windows. Open yields a handle.
 * Read scans forward from an offset, optionally snapping to a line start. ReadBefore collects the
 * lines ending at an offset. ReadWindow returns a large text block plus the data needed to map it
 * back to bytes. The tests pin these limits: 120 lines per chunk, 16384 text bytes per line,
 * 262144 bytes scanned per call, and windows of at most 2097152 bytes starting 524288 bytes before
 * the requested offset. Two plain string readers at the end are reference models for randomized
 * reads over logs edited with Replace.
 */
#include <random>
#include <set>

#include "base/utf8.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

class Reading : public TempDir {
 protected:
  // Builds the log with makeLog and returns its handle. Handle 0 stands for a failed open, after a
  // non-fatal failure naming the error.
  uint64_t open(const std::string& content, const std::string& name = "read.log") {
    auto info = store_.Open(makeLog(name, content));
    EXPECT_TRUE(info.ok()) << info.error().message();
    return info.ok() ? info->Handle : 0;
  }
  LogStore store_;
};

TEST_F(Reading, EmptyLogHasNoLines) {
  const uint64_t h = open("");
  auto fwd = store_.Read(h, 0, true);
  ASSERT_TRUE(fwd.ok());
  EXPECT_TRUE(fwd->Lines.empty());
  EXPECT_EQ(fwd->Next, 0);
  auto back = store_.ReadBefore(h, 0);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->Lines.empty());
  auto w = store_.ReadWindow(h, 0);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->Text, "");
  EXPECT_TRUE(w->Editable);
}

TEST_F(Reading, NegativeOffsetsFail) {
  const uint64_t h = open("abc\n");
  EXPECT_EQ(store_.Read(h, -1, false).error().message(), "negative log offset");
  EXPECT_EQ(store_.ReadBefore(h, -1).error().message(), "negative log offset");
  EXPECT_EQ(store_.ReadWindow(h, -1).error().message(), "negative log offset");
}

TEST_F(Reading, LineShapesForward) {
  struct Case {
    std::string name, content;
    std::vector<LogLine> want;
  };
  // Offset and Next span the whole line including its LF or CRLF. Text drops the LF and one CR
  // right before it, while a CR elsewhere stays. A final CR with no LF is dropped from Text but
  // counted in Next, so "abc\r" gives Text "abc" and Next 4. Two leading bytes of a three-byte
  // character give two replacements, and a real U+FFFD keeps its three bytes.
  const Case cases[] = {
      {"crlf", "abc\r\ndef\n", {{0, 5, "abc", false}, {5, 9, "def", false}}},
      {"last line without LF", "abc\nxyz", {{0, 4, "abc", false}, {4, 7, "xyz", false}}},
      {"CR inside a line stays", "a\rb\r\n", {{0, 5, "a\rb", false}}},
      {"trailing CR without LF dropped", "abc\r", {{0, 4, "abc", false}}},
      {"each invalid byte its own replacement",
       "a\xff\xfe"
       "b\n",
       {{0, 5,
         "a\xef\xbf\xbd\xef\xbf\xbd"
         "b",
         false}}},
      {"a character cut short is one replacement per byte, a real U+FFFD stays",
       "\xe2\x82 \xef\xbf\xbd\n",
       {{0, 7, "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd", false}}},
      {"empty lines", "\n\r\n", {{0, 1, "", false}, {1, 3, "", false}}},
  };
  for (const Case& c : cases) {
    const uint64_t h = open(c.content, "shape.log");
    auto chunk = store_.Read(h, 0, false);
    ASSERT_TRUE(chunk.ok()) << c.name;
    ASSERT_EQ(chunk->Lines.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(chunk->Lines[i].Offset, c.want[i].Offset) << c.name;
      EXPECT_EQ(chunk->Lines[i].Next, c.want[i].Next) << c.name;
      EXPECT_EQ(chunk->Lines[i].Text, c.want[i].Text) << c.name;
      EXPECT_EQ(chunk->Lines[i].Truncated, c.want[i].Truncated) << c.name;
    }
    EXPECT_EQ(chunk->Next, int64_t(c.content.size())) << c.name;
    store_.Close(h);
  }
}

TEST_F(Reading, OffsetBeyondSizeClamps) {
  const uint64_t h = open("abc\n");
  // An offset past the end clamps to the size, 4 here, in both directions.
  auto chunk = store_.Read(h, 100, true);
  ASSERT_TRUE(chunk.ok());
  EXPECT_TRUE(chunk->Lines.empty());
  EXPECT_EQ(chunk->Next, 4);
  EXPECT_EQ(store_.ReadBefore(h, 100)->Next, 4);
}

TEST_F(Reading, LongLineKeepsItsHeadForwardAndItsTailBackward) {
  const std::string longLine = std::string(20000, 'a') + "\n";
  const uint64_t h = open("x\n" + longLine);
  // The long line spans bytes 2..20001 plus its LF, so its Next is 20003. Forward reading keeps
  // the first 16384 bytes and marks the line truncated.
  auto fwd = store_.Read(h, 2, false);
  ASSERT_TRUE(fwd.ok());
  ASSERT_EQ(fwd->Lines.size(), 1u);
  EXPECT_EQ(fwd->Lines[0].Text.size(), 16384u);
  EXPECT_TRUE(fwd->Lines[0].Truncated);
  EXPECT_EQ(fwd->Lines[0].Next, 20003);

  auto back = store_.ReadBefore(h, 20003);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->Lines.size(), 1u);  // a long line ends the walk
  // Backward reading keeps the last 16384 text bytes. The text ends before the LF at 20002, so it
  // starts at 20002 - 16384 = 3618, which is 2 + 3616.
  EXPECT_EQ(back->Lines[0].Offset, 2 + 3616);
  EXPECT_EQ(back->Lines[0].Text.size(), 16384u);
  EXPECT_TRUE(back->Lines[0].Truncated);
  EXPECT_EQ(back->Lines[0].Next, 20003);
}

TEST_F(Reading, CharacterCutAtTheTextLimitBecomesReplacement) {
  // 16383 ASCII bytes and then "é": the limit falls inside the character.
  const uint64_t h = open(std::string(16383, 'a') +
                          "\xc3\xa9"
                          "b\n");
  auto chunk = store_.Read(h, 0, false);
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->Lines.size(), 1u);
  EXPECT_EQ(chunk->Lines[0].Text, std::string(16383, 'a') + "\xef\xbf\xbd");
  EXPECT_TRUE(chunk->Lines[0].Truncated);
}

TEST_F(Reading, HugeLineComesInPiecesThatAlwaysAdvance) {
  const int64_t total = 600000;
  const uint64_t h = open(std::string(total, 'z') + "\nend\n");
  int64_t off = 0;
  int calls = 0;
  // Each call scans at most 262144 bytes, so the 600000-byte line takes ceil(600000 / 262144) = 3
  // calls. The check on the chunk's Next makes sure every call moves forward.
  while (off < total) {
    auto chunk = store_.Read(h, off, false);
    ASSERT_TRUE(chunk.ok());
    ASSERT_FALSE(chunk->Lines.empty());
    EXPECT_TRUE(chunk->Lines[0].Truncated);
    EXPECT_GT(chunk->Next, off);
    off = chunk->Lines[0].Next;
    ++calls;
  }
  EXPECT_EQ(calls, 3);  // 256 KiB per call
}

TEST_F(Reading, AlignMovesToLineStartOnlyWhenNear) {
  const std::string first = "first line\n";
  const std::string medium = std::string(200, 'm') + "\n";
  const std::string huge = std::string(30000, 'h') + "\n";
  const uint64_t h = open(first + medium + huge);
  const int64_t mediumAt = int64_t(first.size());
  const int64_t hugeAt = mediumAt + int64_t(medium.size());

  // At 100 bytes into the 200-byte line, the preceding LF is within 16384 bytes, so aligning moves
  // to the line start and returns the whole line untruncated.
  auto near = store_.Read(h, mediumAt + 100, true);
  ASSERT_TRUE(near.ok());
  EXPECT_EQ(near->Lines[0].Offset, mediumAt);
  EXPECT_FALSE(near->Lines[0].Truncated);

  // 20000 bytes into the huge line is past the 16384 limit, so the read stays put and marks the
  // line truncated because it starts mid-line.
  auto far = store_.Read(h, hugeAt + 20000, true);
  ASSERT_TRUE(far.ok());
  EXPECT_EQ(far->Lines[0].Offset, hugeAt + 20000);
  EXPECT_TRUE(far->Lines[0].Truncated);

  // No LF precedes offset 4, and the start of the file does not count as one, so the read begins
  // at "t line" and marks it truncated.
  auto inFirst = store_.Read(h, 4, true);
  ASSERT_TRUE(inFirst.ok());
  EXPECT_EQ(inFirst->Lines[0].Offset, 4);
  EXPECT_EQ(inFirst->Lines[0].Text, "t line");
  EXPECT_TRUE(inFirst->Lines[0].Truncated);

  auto unaligned = store_.Read(h, mediumAt + 100, false);
  EXPECT_EQ(unaligned->Lines[0].Offset, mediumAt + 100);
  EXPECT_TRUE(unaligned->Lines[0].Truncated);
}

TEST_F(Reading, IncompleteShortLineAtChunkEndIsLeftForTheNextRead) {
  // Lines of 1000 bytes: 120 per call until the end.
  std::string content;
  // Each line is 999 letters plus an LF, 1000 bytes. 120 lines use only 120000 of the 262144
  // scanned bytes, so the line cap ends each chunk: 120, 120, then the last 60.
  for (int i = 0; i < 300; ++i) content += std::string(999, char('a' + i % 26)) + "\n";
  const uint64_t h = open(content);
  int64_t off = 0;
  for (int i = 0; i < 2; ++i) {  // two calls of 120 lines each
    auto chunk = store_.Read(h, off, false);
    ASSERT_EQ(chunk->Lines.size(), 120u);
    off = chunk->Next;
  }
  auto chunk = store_.Read(h, off, false);
  ASSERT_TRUE(chunk.ok());
  EXPECT_EQ(chunk->Lines.size(), 60u);
  EXPECT_EQ(chunk->Next, int64_t(content.size()));

  // The first line ends at 262135, leaving 9 bytes of the scan for a 17-byte line. A short line
  // with no LF in the scan and more file behind it is not returned, so Next points at its start.
  const std::string big = std::string(262144 - 10, 'q') + "\n" + "0123456789ABCDEF" + "\n";
  const uint64_t g = open(big, "cut.log");
  auto cut = store_.Read(g, 0, false);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->Lines.size(), 1u);
  EXPECT_EQ(cut->Next, 262144 - 9);  // the start of the line that did not fit
}

TEST_F(Reading, ReadBeforeReturnsTheLast120LinesInOrder) {
  std::string content;
  for (int i = 0; i < 200; ++i) content += "line " + std::to_string(i) + "\r\n";
  const uint64_t h = open(content);
  auto chunk = store_.ReadBefore(h, int64_t(content.size()));
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->Lines.size(), 120u);
  EXPECT_EQ(chunk->Lines.front().Text, "line 80");
  EXPECT_EQ(chunk->Lines.back().Text, "line 199");
  EXPECT_EQ(chunk->Lines.back().Next, int64_t(content.size()));
  EXPECT_EQ(chunk->Next, int64_t(content.size()));
  for (size_t i = 1; i < chunk->Lines.size(); ++i) EXPECT_EQ(chunk->Lines[i].Offset, chunk->Lines[i - 1].Next);

  // Ending inside a line: that line comes back cut at the offset.
  const int64_t mid = chunk->Lines.back().Offset + 3;
  auto partial = store_.ReadBefore(h, mid);
  EXPECT_EQ(partial->Lines.back().Text, "lin");
  EXPECT_EQ(partial->Lines.back().Next, mid);
}

TEST_F(Reading, ReadBeforeMarksALineThatMayStartBeforeItsBuffer) {
  const std::string content = "head\n" + std::string(300000, 'x');
  // The 300000-byte last line has no LF within the 262144-byte look-back, so its start is never
  // seen. It comes back as one truncated line, and the walk stops there.
  const uint64_t h = open(content);
  auto chunk = store_.ReadBefore(h, int64_t(content.size()));
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->Lines.size(), 1u);
  EXPECT_TRUE(chunk->Lines[0].Truncated);
}

TEST_F(Reading, WindowCuts) {
  // 3 MiB whose 2 MiB cut falls inside an "é" that follows a CR.
  std::string content;
  while (content.size() < 2097150) content += "0123456789abcde\n";
  // After 2097150 bytes of 16-byte lines, the CR sits at 2097150 and the é at 2097151..2097152,
  // across the 2097152-byte window limit.
  content.resize(2097150);
  content += "\r\xc3\xa9";  // CR at 2097150, then é across the cut at 2097152
  while (content.size() < 3 * 1048576) content += "after the cut\n";
  const uint64_t h = open(content);

  auto start = store_.ReadWindow(h, 0);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->Offset, 0);
  // The split é is dropped, and then the CR that would end the window.
  EXPECT_EQ(start->Text.size(), 2097150u);
  EXPECT_EQ(start->Text, content.substr(0, 2097150));
  EXPECT_TRUE(start->Editable);

  const int64_t size = int64_t(content.size());
  auto end = store_.ReadWindow(h, size - 10);
  ASSERT_TRUE(end.ok());
  // Near the end, the window starts 524288 bytes before the requested offset and runs to the log's
  // end. Size reports the total length.
  EXPECT_EQ(end->Offset, size - 10 - 524288);
  EXPECT_EQ(end->Text, content.substr(size_t(end->Offset)));
  EXPECT_EQ(end->Size, size);
}

TEST_F(Reading, WindowStartBacksOffAContinuationByte) {
  std::string content(600000, 'a');
  content += "\xe2\x82\xac";  // € at 600000..600002
  content += std::string(600000, 'b');
  const uint64_t h = open(content);
  // The window would start at 600002, the last byte of the €.
  auto w = store_.ReadWindow(h, 600002 + 524288);
  ASSERT_TRUE(w.ok());
  // The start backs off from the continuation byte at 600002 to the €'s lead byte at 600000, so
  // the window begins with a whole character.
  EXPECT_EQ(w->Offset, 600000);
  EXPECT_TRUE(w->Editable);
  EXPECT_EQ(w->Text.substr(0, 3), "\xe2\x82\xac");
}

TEST_F(Reading, WindowWithInvalidBytesIsNotEditable) {
  const uint64_t h = open("ok\n\xff\xfe bad\n");
  // Each of \xff and \xfe becomes its own U+FFFD and counts once in InvalidBytes, which makes the
  // window not editable. No U+FFFD came from the file, so LiteralFFFD is empty.
  auto w = store_.ReadWindow(h, 0);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->Editable);
  EXPECT_EQ(w->Text, "ok\n\xef\xbf\xbd\xef\xbf\xbd bad\n");
  EXPECT_EQ(w->InvalidBytes, 2);
  EXPECT_TRUE(w->LiteralFFFD.empty());
}

// What the page does with a window to find byte positions: every U+FFFD
// counts as the one byte it replaced, unless listed as really in the file.
int64_t mappedBytes(const LogWindow& w) {
  if (w.InvalidBytes == 0) return int64_t(w.Text.size());  // every U+FFFD is real
  std::set<int64_t> literal(w.LiteralFFFD.begin(), w.LiteralFFFD.end());
  int64_t bytes = 0;
  // unit counts UTF-16 code units, the indexing LiteralFFFD uses, so a rune above U+FFFF advances
  // it by 2.
  int64_t unit = 0;
  for (std::string_view rest = w.Text; !rest.empty();) {
    const utf8::Decoded d = utf8::DecodeRune(rest);
    const bool replaced = d.rune == utf8::kReplacement && !literal.contains(unit);
    // A replaced byte shrinks back to 1, while every other rune counts its UTF-8 length, including
    // a literal U+FFFD at 3.
    bytes += replaced ? 1 : d.size;
    unit += d.rune >= 0x10000 ? 2 : 1;
    rest.remove_prefix(size_t(d.size));
  }
  return bytes;
}

TEST_F(Reading, WindowTextMapsBackToExactlyItsBytes) {
  struct Case {
    std::string name, content;
    int64_t invalid;
    std::vector<int64_t> literal;  // UTF-16 indexes
  };
  const std::string fffd = "\xef\xbf\xbd";
  // In the second case the four-byte astral character takes units 0 and 1 and é takes unit 2. The
  // real U+FFFDs are therefore at 3 and 5, while the replaced \xff at 4 is not listed. The third
  // case has 2 + 1 + 3 invalid bytes, and the fourth has 3 + 2.
  const Case cases[] = {
      {"valid text: nothing replaced, real U+FFFD not listed", "a" + fffd + "b\n", 0, {}},
      {"real U+FFFD after astral and two-byte characters",
       "\xf0\x9f\x98\x80\xc3\xa9" + fffd + "\xff" + fffd + "\n",
       1,
       {3, 5}},
      {"each byte of a cut character and a lone continuation", "\xe2\x82|\x80|\xf0\x9f\x98\n", 6, {}},
      {"surrogate encodings and overlong forms are invalid byte by byte", "\xed\xa0\x80\xc0\xaf\n", 5, {}},
  };
  for (const Case& c : cases) {
    const uint64_t h = open(c.content, "map.log");
    auto w = store_.ReadWindow(h, 0);
    ASSERT_TRUE(w.ok()) << c.name;
    EXPECT_EQ(w->InvalidBytes, c.invalid) << c.name;
    EXPECT_EQ(w->LiteralFFFD, c.literal) << c.name;
    EXPECT_EQ(w->Editable, c.invalid == 0) << c.name;
    EXPECT_EQ(mappedBytes(*w), int64_t(c.content.size())) << c.name;
    store_.Close(h);
  }
}

// A 194-byte log with three invalid bytes among its lines once showed its end
// as byte 196, because two neighbours had become a single U+FFFD.
TEST_F(Reading, EndOfALogWithInvalidBytesIsItsSize) {
  std::string content;
  // Appends numbered lines until past 180 bytes and inserts two invalid bytes at 20 and one at 90.
  // It then cuts the text to 193 bytes and ends it with an LF, making 194.
  for (int i = 0; content.size() < 180; ++i) content += "line " + std::to_string(i) + " of the log\n";
  content.insert(20, "\xff\xfe");
  content.insert(90, "\x80");
  content.resize(193);
  content += "\n";
  ASSERT_EQ(content.size(), 194u);
  const uint64_t h = open(content, "end.log");
  auto w = store_.ReadWindow(h, 194);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->InvalidBytes, 3);
  // Each of the three invalid bytes maps back to exactly one byte, so the window ends at the log's
  // size.
  EXPECT_EQ(w->Offset + mappedBytes(*w), 194);
}

TEST_F(Reading, TruncatedBackingFileOfAnEditedLogFailsReads) {
  const std::string p = makeLog("t.log", "0123456789\n0123456789\n");
  const uint64_t h = store_.Open(p)->Handle;
  // After the insert, the log is pieces over the original file. Cutting that file to 3 bytes
  // leaves pieces reaching past its end, so both readers fail, and ReadWindow adds its own prefix
  // to the message.
  ASSERT_TRUE(store_.Replace(h, 0, 0, ">").ok());
  fs::resize_file(p, 3);
  auto r = store_.Read(h, 0, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unexpected EOF");
  auto w = store_.ReadWindow(h, 0);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "read log window: unexpected EOF");
}

TEST_F(Reading, ChunkCarriesSizeAndRevision) {
  const uint64_t h = open("a\nb\n");
  ASSERT_TRUE(store_.Replace(h, 0, 0, "z").ok());
  auto chunk = store_.Read(h, 0, false);
  // One Replace inserting "z" takes the size from 4 to 5 and the revision to 2.
  EXPECT_EQ(chunk->Size, 5);
  EXPECT_EQ(chunk->Revision, 2u);
  EXPECT_EQ(chunk->Lines[0].Text, "za");
}

}  // namespace
}  // namespace tavlo::testing

namespace tavlo::testing {
namespace {

// Every byte that does not start a valid sequence shown as U+FFFD, the
// shown form of a line written the plain way.
std::string perByte(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    // A one-byte decode to U+FFFD marks an invalid byte. A real U+FFFD decodes as three bytes and
    // is copied unchanged.
    if (d.rune == utf8::kReplacement && d.size == 1)
      out += "\xef\xbf\xbd";
    else
      out.append(s.substr(0, size_t(d.size)));
    s.remove_prefix(size_t(d.size));
  }
  return out;
}

// The forward line reader written the plain way, over a string: the whole
// 256 KiB look-back and scan, one pass. The store reads less where it can;
// its lines must be exactly these.
LogChunk plainRead(const std::string& content, int64_t offset, bool align) {
  const int64_t size = int64_t(content.size());
  offset = std::min(offset, size);
  LogChunk c;
  c.Next = offset;
  c.Size = size;
  if (offset == size) return c;
  // Aligning moves to just after the nearest earlier LF only if that LF is inside the look-back
  // and at most 16384 bytes lie between it and the offset. For example, offset 300 with the LF at
  // 99 starts the read at 100.
  if (align && offset > 0) {
    const int64_t back = std::min<int64_t>(offset, 262144);
    const size_t lf = content.rfind('\n', size_t(offset - 1));
    if (lf != std::string::npos && int64_t(lf) >= offset - back && offset - int64_t(lf) - 1 <= 16384) {
      offset = int64_t(lf) + 1;
    }
  }
  const bool partial = offset > 0 && content[size_t(offset - 1)] != '\n';
  std::string_view rest(content.data() + offset, size_t(std::min<int64_t>(size - offset, 262144)));
  while (!rest.empty() && c.Lines.size() < 120) {
    const size_t lf = rest.find('\n');
    // A line with no LF in the scan is returned only if it reaches the end of the file or the rest
    // of the scan holds at least 16384 bytes. Otherwise the loop stops, and the next read starts
    // at that line.
    if (lf == std::string_view::npos && offset + int64_t(rest.size()) < size && rest.size() < 16384) break;
    const int64_t d = lf == std::string_view::npos ? int64_t(rest.size()) : int64_t(lf) + 1;
    // d advances past the LF, while t is the text length without the LF and one CR before it. A
    // lone CR at the very end of an unterminated line is also dropped.
    int64_t t = d - (lf == std::string_view::npos ? 0 : 1);
    if (t > 0 && rest[size_t(t - 1)] == '\r') t--;
    LogLine line{offset, offset + d, perByte(rest.substr(0, size_t(std::min<int64_t>(t, 16384)))), false};
    // Truncated covers three cases: a mid-line start, text over 16384 bytes, and an unterminated
    // line that ends before the file does.
    line.Truncated = (c.Lines.empty() && partial) || t > 16384 || (lf == std::string_view::npos && line.Next < size);
    c.Lines.push_back(line);
    offset += d;
    rest.remove_prefix(size_t(d));
  }
  c.Next = offset;
  return c;
}

TEST_F(Reading, ForwardReadsMatchThePlainReaderEverywhere) {
  // Line lengths from empty to 40 KiB, CRLF and lone CRs, so that lines
  // straddle every internal read boundary.
  std::mt19937 rng(5);
  std::string content;
  while (content.size() < 1500000) {
    const int kind = int(rng() % 20);
    // One line in 20 is 20000 to 39999 bytes, above the 16384 text limit, and one in 20 is empty.
    // The rest are under 300 bytes.
    const size_t len = kind == 0 ? 20000 + rng() % 20000 : kind == 1 ? 0 : rng() % 300;
    content += std::string(len, char('a' + rng() % 26));
    // Characters and invalid bytes that the 16 KiB text limit may cut.
    if (kind == 4) content += "\xc3\xa9\xff\xe2\x82";
    content += kind == 2 ? "\r\n" : kind == 3 ? "\r" : "\n";
  }
  const uint64_t h = open(content);
  // Also through an edited tree: a few insertions shift everything.
  for (int i = 0; i < 50; ++i) {
    const int64_t at = int64_t(rng() % content.size());
    ASSERT_TRUE(store_.Replace(h, at, at, "<ins>\n").ok());
    content.insert(size_t(at), "<ins>\n");
  }
  for (int i = 0; i < 400; ++i) {
    // The first 20 reads start on 65536-byte boundaries. The rest start anywhere up to 9 bytes
    // past the end, which covers clamping, and align alternates.
    const int64_t off = i < 20 ? int64_t(i) * 65536 : int64_t(rng() % (content.size() + 10));
    const bool align = i % 2 == 0;
    auto got = store_.Read(h, off, align);
    ASSERT_TRUE(got.ok()) << got.error().message();
    LogChunk want = plainRead(content, off, align);
    ASSERT_EQ(got->Next, want.Next) << off << " align " << align;
    ASSERT_EQ(got->Lines.size(), want.Lines.size()) << off << " align " << align;
    for (size_t k = 0; k < want.Lines.size(); ++k) {
      ASSERT_EQ(got->Lines[k].Offset, want.Lines[k].Offset) << off;
      ASSERT_EQ(got->Lines[k].Next, want.Lines[k].Next) << off;
      ASSERT_EQ(got->Lines[k].Truncated, want.Lines[k].Truncated) << off;
      ASSERT_EQ(got->Lines[k].Text, want.Lines[k].Text) << off;
    }
  }
}

}  // namespace
}  // namespace tavlo::testing

namespace tavlo::testing {
namespace {

// The backward line reader written the plain way over a string.
LogChunk plainReadBefore(const std::string& content, int64_t offset) {
  const int64_t end = std::min(offset, int64_t(content.size()));
  LogChunk c;
  c.Next = end;
  if (end == 0) return c;
  // The look-back is the 262144 bytes before the clamped end, or fewer near the start of the file.
  const int64_t start = std::max<int64_t>(0, end - 262144);
  const std::string b = content.substr(size_t(start), size_t(end - start));
  int64_t index = int64_t(b.size());
  // Walks back from the end. Each step strips a trailing LF and then a CR, finds the previous LF
  // and emits the line. Its Next is where the step began, so the terminators stay inside the
  // line's span.
  while (index > 0 && c.Lines.size() < 120) {
    int64_t e = index;
    if (b[size_t(e - 1)] == '\n') e--;
    if (e > 0 && b[size_t(e - 1)] == '\r') e--;
    const size_t lf = e > 0 ? b.rfind('\n', size_t(e - 1)) : std::string::npos;
    const int64_t lineStart = lf == std::string::npos ? 0 : int64_t(lf) + 1;
    // A line over 16384 bytes keeps only its last 16384. A line whose start lies before a
    // look-back that begins after byte 0 is clipped. Either case marks the line truncated and ends
    // the walk, as does reaching the buffer start or 120 lines.
    const bool isLong = e - lineStart > 16384;
    const int64_t a = isLong ? e - 16384 : lineStart;
    const bool clipped = lf == std::string::npos && start > 0;
    c.Lines.push_back(LogLine{start + a, start + index, perByte(std::string_view(b).substr(size_t(a), size_t(e - a))),
                              isLong || clipped});
    if (clipped || isLong || a == 0) break;
    index = a;
  }
  std::reverse(c.Lines.begin(), c.Lines.end());
  return c;
}

TEST_F(Reading, BackwardReadsMatchThePlainReaderEverywhere) {
  std::mt19937 rng(11);
  std::string content;
  while (content.size() < 1200000) {
    const int kind = int(rng() % 20);
    const size_t len = kind == 0 ? 15000 + rng() % 30000 : kind == 1 ? 0 : rng() % 500;
    content += std::string(len, char('a' + rng() % 26));
    if (kind == 4) content += "\xe2\x82\xac\xfe\xf0\x9f";
    content += kind == 2 ? "\r\n" : kind == 3 ? "\r" : "\n";
  }
  content += std::string(300000, 'T');  // a last line longer than the look-back
  const uint64_t h = open(content);
  for (int i = 0; i < 30; ++i) {
    const int64_t at = int64_t(rng() % content.size());
    ASSERT_TRUE(store_.Replace(h, at, at, "<ins>\n").ok());
    content.insert(size_t(at), "<ins>\n");
  }
  for (int i = 0; i < 400; ++i) {
    // The first 20 reads end one byte past 65536-byte boundaries, and read 20 ends exactly at the
    // end of the log. The rest end anywhere up to 9 bytes past it.
    const int64_t off = i < 20    ? int64_t(i) * 65536 + 1
                        : i == 20 ? int64_t(content.size())
                                  : int64_t(rng() % (content.size() + 10));
    auto got = store_.ReadBefore(h, off);
    ASSERT_TRUE(got.ok()) << got.error().message();
    LogChunk want = plainReadBefore(content, off);
    ASSERT_EQ(got->Next, want.Next) << off;
    ASSERT_EQ(got->Lines.size(), want.Lines.size()) << off;
    for (size_t k = 0; k < want.Lines.size(); ++k) {
      ASSERT_EQ(got->Lines[k].Offset, want.Lines[k].Offset) << off;
      ASSERT_EQ(got->Lines[k].Next, want.Lines[k].Next) << off;
      ASSERT_EQ(got->Lines[k].Truncated, want.Lines[k].Truncated) << off;
      ASSERT_EQ(got->Lines[k].Text, want.Lines[k].Text) << off;
    }
  }
}

}  // namespace
}  // namespace tavlo::testing
