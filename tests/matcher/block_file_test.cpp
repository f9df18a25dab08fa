// Streams a real file through the matcher in 1 MiB pread blocks, the way the
// log store reads a log, with matches placed across every block boundary at
// every split point, and compares with RE2 run over the whole content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "matcher/matcher.h"

namespace tavlo {
namespace {

constexpr size_t kBlock = 1 << 20;

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/tavlo-matcher-test-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }
  ~TempFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

std::string readAt(int fd, size_t offset, size_t len) {
  std::string buf(len, '\0');
  size_t got = 0;
  while (got < len) {
    const ssize_t r = pread(fd, buf.data() + got, len - got, static_cast<off_t>(offset + got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return buf;
}

uint64_t countFile(const Matcher& m, int fd, size_t size) {
  uint64_t total = 0;
  for (size_t b = 0; b < size; b += kBlock) {
    const std::string block = readAt(fd, b, std::min(size - b, kBlock - 1 + m.MaxMatchBytes()));
    total += m.Count(block, std::min(size - b, kBlock));
  }
  return total;
}

size_t findForward(const Matcher& m, int fd, size_t size, size_t pos) {
  for (; pos < size; pos += kBlock) {
    const std::string block = readAt(fd, pos, std::min(size - pos, kBlock - 1 + m.MaxMatchBytes()));
    const size_t p = m.Find(block, 0);
    if (p != Matcher::npos && p < kBlock) return pos + p;
  }
  return Matcher::npos;
}

size_t findBackward(const Matcher& m, int fd, size_t size, size_t pos) {
  while (pos > 0) {
    const size_t from = pos > kBlock ? pos - kBlock : 0;
    const std::string block = readAt(fd, from, std::min(size - from, kBlock - 1 + m.MaxMatchBytes()));
    const size_t p = m.FindLast(block, pos - from);
    if (p != Matcher::npos) return from + p;
    pos = from;
  }
  return Matcher::npos;
}

std::vector<size_t> referenceStarts(const std::string& query, const std::string& text) {
  RE2 re("(?i:" + RE2::QuoteMeta(query) + ")");
  std::vector<size_t> out;
  re2::StringPiece m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - text.data());
    out.push_back(start);
    pos = start + static_cast<size_t>(std::max(1, utf8::DecodeRune(std::string_view(text).substr(start)).size));
  }
  return out;
}

TEST(BlockFile, MatchesAcrossEvery1MiBBoundaryAreCountedAndFoundOnce) {
  // Spellings of the queries below, each put across a block boundary at
  // every possible split.
  const std::vector<std::string> spellings = {"STRA\u1E9EE", "\u017Ftraße", "straße", "\u212A", "TIMEOUT", "aaaa"};
  std::vector<std::pair<std::string, size_t>> placements;  // spelling, bytes before the boundary
  for (const std::string& s : spellings)
    for (size_t before = 1; before < s.size(); ++before) placements.push_back({s, before});

  std::mt19937 rng(3);
  // No letter of the queries, so that the placed spellings are the only matches.
  const char filler[] = "bcdfghjlnpqvwxyz \n";
  std::string content;
  content.reserve((placements.size() + 1) * kBlock);
  for (const auto& [spelling, before] : placements) {
    const size_t boundary = content.size() / kBlock * kBlock + kBlock;
    while (content.size() < boundary - before) content += filler[rng() % (sizeof(filler) - 1)];
    content += spelling;
  }
  content += " tail";
  TempFile file(content);

  for (const std::string query : {"straße", "k", "timeout", "aa"}) {
    Result<Matcher> m = Matcher::Compile(query);
    ASSERT_TRUE(m.ok());
    const std::vector<size_t> want = referenceStarts(query, content);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(countFile(*m, file.fd(), content.size()), want.size()) << query;
    for (size_t i = 0; i < want.size(); ++i) {
      const size_t prev = i > 0 ? want[i - 1] : Matcher::npos;
      const size_t next = i + 1 < want.size() ? want[i + 1] : Matcher::npos;
      ASSERT_EQ(findForward(*m, file.fd(), content.size(), want[i]), want[i]) << query;
      ASSERT_EQ(findForward(*m, file.fd(), content.size(), want[i] + 1), next) << query;
      ASSERT_EQ(findBackward(*m, file.fd(), content.size(), want[i] + 1), want[i]) << query;
      ASSERT_EQ(findBackward(*m, file.fd(), content.size(), want[i]), prev) << query;
    }
  }
}

}  // namespace
}  // namespace tavlo
