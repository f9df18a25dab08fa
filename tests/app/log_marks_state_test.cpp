/*
 * Tests marks.json, which ConfigDirTest places under tavlo in a scratch config folder and which
 * keeps a sorted list of offsets for each log path. In the shown cases, saving sorts the offsets,
 * for example {10, 0, 500} becomes {0, 10, 500}. An empty list removes that log's entry, and only
 * the kMaxMarkedLogs most recently marked logs are kept. A damaged or oddly shaped file loads as
 * no marks.
 */
#include "app/log_marks_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config_dir.h"


namespace tavlo::app {
namespace {

namespace fs = std::filesystem;
using Offsets = std::vector<int64_t>;

class LogMarksFile : public ConfigDirTest {
 protected:
  // Writes raw text straight into marks.json, so a test can load a damaged file.
  void write(const std::string& text) { ConfigDirTest::write("marks.json", text); }
};

TEST_F(LogMarksFile, KeptPerPathBesideTheSettings) {
  ASSERT_FALSE(SaveLogMarks("/var/log/a.log", {10, 0, 500}));
  ASSERT_FALSE(SaveLogMarks("/var/log/b.log", {7}));
  EXPECT_TRUE(fs::exists(dir_ / "tavlo" / "marks.json"));
  EXPECT_EQ(LoadLogMarks("/var/log/a.log"), (Offsets{0, 10, 500}));
  EXPECT_EQ(LoadLogMarks("/var/log/b.log"), (Offsets{7}));
  EXPECT_EQ(LoadLogMarks("/var/log/c.log"), Offsets{});
  // No marks forgets the log; the others stay.
  ASSERT_FALSE(SaveLogMarks("/var/log/a.log", {}));
  EXPECT_EQ(LoadLogMarks("/var/log/a.log"), Offsets{});
  EXPECT_EQ(LoadLogMarks("/var/log/b.log"), (Offsets{7}));
}

TEST_F(LogMarksFile, TheMostRecentlyMarkedLogsAreKept) {
  // kMaxMarkedLogs + 1 logs are saved in order starting with /l/0, so exactly one, the first,
  // drops out.
  for (size_t i = 0; i <= kMaxMarkedLogs; ++i) ASSERT_FALSE(SaveLogMarks("/l/" + std::to_string(i), {int64_t(i)}));
  EXPECT_EQ(LoadLogMarks("/l/0"), Offsets{}) << "the oldest went";
  EXPECT_EQ(LoadLogMarks("/l/1"), (Offsets{1}));
  EXPECT_EQ(LoadLogMarks("/l/" + std::to_string(kMaxMarkedLogs)), (Offsets{int64_t(kMaxMarkedLogs)}));
}

TEST_F(LogMarksFile, ADamagedFileMeansNoMarksAndBadEntriesAreSkipped) {
  for (const char* text : {"", "not json", "[]", R"({"logs": 5})"}) {
    write(text);
    EXPECT_EQ(LoadLogMarks("/a.log"), Offsets{}) << text;
  }
  // Entries with a relative path, non-array offsets, or that are not objects are skipped. For
  // /a.log, -1 is dropped, the repeated 4 is kept once, and the result is sorted; the later /a.log
  // entry with 99 is ignored.
  write(R"({"logs": [
      {"path": "relative.log", "offsets": [1]},
      {"path": "/a.log", "offsets": [30, -1, 4, 4]},
      {"path": "/b.log", "offsets": "many"},
      7,
      {"path": "/a.log", "offsets": [99]}]})");
  EXPECT_EQ(LoadLogMarks("/a.log"), (Offsets{4, 30})) << "negative and repeated offsets dropped, the first entry wins";
  EXPECT_EQ(LoadLogMarks("/b.log"), Offsets{});
  EXPECT_EQ(LoadLogMarks("relative.log"), Offsets{});
}

}  // namespace
}  // namespace tavlo::app
