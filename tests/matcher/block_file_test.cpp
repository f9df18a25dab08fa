// Streams a real file through the matcher in 1 MiB positional blocks, the way the
// log store reads a log, with matches placed across every block boundary at
// every split point, and compares with RE2 run over the whole content.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "matcher/matcher.h"

namespace tavlo {
namespace {

constexpr size_t kBlock = 1 << 20;

// The content in a file of its own under the system's temporary folder,
// read back block by block at explicit offsets.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tavlo-matcher-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
    std::ofstream(path_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    in_.open(path_, std::ios::binary);
    EXPECT_TRUE(in_.is_open()) << path_;
  }
  ~TempFile() {
    in_.close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::ifstream& in() { return in_; }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
};

std::string readAt(std::ifstream& in, size_t offset, size_t len) {
  std::string buf(len, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(buf.data(), static_cast<std::streamsize>(len));
  buf.resize(static_cast<size_t>(in.gcount()));
  return buf;
}

uint64_t countFile(const Matcher& m, std::ifstream& in, size_t size) {
  uint64_t total = 0;
  for (size_t b = 0; b < size; b += kBlock) {
    const std::string block = readAt(in, b, std::min(size - b, kBlock - 1 + m.MaxMatchBytes()));
    total += m.Count(block, std::min(size - b, kBlock));
  }
  return total;
}

size_t findForward(const Matcher& m, std::ifstream& in, size_t size, size_t pos) {
  for (; pos < size; pos += kBlock) {
    const std::string block = readAt(in, pos, std::min(size - pos, kBlock - 1 + m.MaxMatchBytes()));
    const size_t p = m.Find(block, 0);
    if (p != Matcher::npos && p < kBlock) return pos + p;
  }
  return Matcher::npos;
}

size_t findBackward(const Matcher& m, std::ifstream& in, size_t size, size_t pos) {
  while (pos > 0) {
    const size_t from = pos > kBlock ? pos - kBlock : 0;
    const std::string block = readAt(in, from, std::min(size - from, kBlock - 1 + m.MaxMatchBytes()));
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
    EXPECT_EQ(countFile(*m, file.in(), content.size()), want.size()) << query;
    for (size_t i = 0; i < want.size(); ++i) {
      const size_t prev = i > 0 ? want[i - 1] : Matcher::npos;
      const size_t next = i + 1 < want.size() ? want[i + 1] : Matcher::npos;
      ASSERT_EQ(findForward(*m, file.in(), content.size(), want[i]), want[i]) << query;
      ASSERT_EQ(findForward(*m, file.in(), content.size(), want[i] + 1), next) << query;
      ASSERT_EQ(findBackward(*m, file.in(), content.size(), want[i] + 1), want[i]) << query;
      ASSERT_EQ(findBackward(*m, file.in(), content.size(), want[i]), prev) << query;
    }
  }
}

}  // namespace
}  // namespace tavlo
