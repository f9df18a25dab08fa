/*
 * Tests the log line format, level words and filtering, the daily-rotating file writer with its
 * retention of older files, and the registry that Configure builds. LogTest switches to UTC,
 * installs a settable fake clock through SetClock and makes a fresh temporary folder; TearDown
 * restores the default clock and deletes the folder. Handlers turn each record into exactly one
 * Write on a sink, either CaptureSink or a RotatingWriter. Loggers wrap a RecordLogger whose level
 * check runs before any formatting. ConfigureTest also points XDG_CONFIG_HOME at the temporary
 * folder and restores both XDG_CONFIG_HOME and HOME afterwards.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace tavlo::logger {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The log's clock in these tests: a settable wall-clock time.
std::atomic<int64_t> fakeNanos{0};
// Rebuilds the fake time from the stored nanoseconds. The value is atomic because the concurrent
// test moves the clock while other threads read it.
TimePoint fakeNow() {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(fakeNanos.load())));
}
void setNow(TimePoint t) {
  fakeNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// tzset makes mktime and the log's local-time formatting pick up the new TZ immediately.
void setZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// A local wall-clock time in the current zone.
TimePoint local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With tm_isdst set to -1, mktime decides whether daylight saving applies. For example,
  // 2025-07-01 09:30 in Europe/Berlin maps to 07:30 UTC and formats back as 09:30.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm)) + milliseconds(ms);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void touch(const fs::path& p, TimePoint modified, std::string_view content = "old\n") {
  std::ofstream(p, std::ios::binary) << content;
  // Retention judges a file's age by its modification time, so this sets that time from a
  // wall-clock value converted to the file clock.
  fs::last_write_time(p, std::chrono::file_clock::from_sys(modified));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Keeps every Write as one string under the mutex, so tests can count writes per record and
// compare exact bytes, even from several threads.
class CaptureSink : public Sink {
 public:
  Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    writes.emplace_back(bytes);
    return {};
  }
  std::mutex mu;
  std::vector<std::string> writes;
};

// A value that counts how often it is formatted.
struct Counted {
  // The formatter specialization below increments this counter each time the value is formatted.
  int* count;
};

}  // namespace
}  // namespace tavlo::logger

// Prints "counted" and bumps the counter, which shows whether a record below the level was
// formatted at all.
template <>
struct fmt::formatter<tavlo::logger::Counted> : fmt::formatter<std::string_view> {
  auto format(const tavlo::logger::Counted& c, fmt::format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace tavlo::logger {
namespace {

// Every test runs in UTC on a fake clock inside a fresh temporary folder.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setZone("UTC");
    SetClock(fakeNow);
    // Records that carry no explicit time get this stamp, 2025-03-07 14:02:09,045, which the
    // expected lines repeat.
    setNow(local(2025, 3, 7, 14, 2, 9, 45));
    char tmpl[] = "/tmp/tavlo-logger-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Resetting to the default clock keeps the fake clock out of later test suites.
    SetClock(nullptr);
    fs::remove_all(dir_);
  }
  fs::path file(std::string_view name) const { return fs::path(dir_) / name; }

  std::string dir_;
};

TEST_F(LogTest, LineFormatHasLocalTimeWithTruncatedMillisecondsAndTag) {
  auto sink = std::make_shared<CaptureSink>();
  PlainHandler h(sink, Level::Debug);
  ASSERT_TRUE(h.Handle({local(2025, 3, 7, 14, 2, 9, 45), Level::Warning, "settings load failed"}).ok());
  ASSERT_TRUE(
      h.Handle({local(2025, 12, 31, 23, 59, 59) + std::chrono::microseconds(999999), Level::Debug, "two\nlines"}).ok());
  ASSERT_TRUE(h.Handle({local(2025, 1, 2, 3, 4, 5), Level::Info, "i"}).ok());
  ASSERT_TRUE(h.Handle({local(2025, 1, 2, 3, 4, 5), Level::Error, "e"}).ok());
  ASSERT_EQ(sink->writes.size(), 4u) << "one write per record";
  EXPECT_EQ(sink->writes[0], "[2025-03-07 14:02:09,045] [WARN] settings load failed\n");
  // A newline inside the message is written unchanged, and the second line gets no prefix.
  EXPECT_EQ(sink->writes[1], "[2025-12-31 23:59:59,999] [DEBUG] two\nlines\n");
  EXPECT_EQ(sink->writes[2], "[2025-01-02 03:04:05,000] [INFO] i\n");
  EXPECT_EQ(sink->writes[3], "[2025-01-02 03:04:05,000] [ERROR] e\n");

  setZone("Europe/Berlin");
  EXPECT_EQ(FormatTime(local(2025, 7, 1, 9, 30, 0, 7)), "2025-07-01 09:30:00,007") << "local, not UTC";
  EXPECT_EQ(LocalDate(local(2025, 7, 1, 0, 30, 0)), "2025-07-01");
}

TEST(LogLevels, WordsMapToLevels) {
  // Matching ignores letter case and surrounding whitespace. Unknown words, the empty string and
  // "warn" all fall back to Info.
  const std::pair<std::string_view, Level> cases[] = {
      {"debug", Level::Debug},     {" DEBUG\t", Level::Debug},   {"info", Level::Info},
      {"warning", Level::Warning}, {"Warning ", Level::Warning}, {"warn", Level::Info},
      {"error", Level::Error},     {"ERROR", Level::Error},      {"", Level::Info},
      {"verbose", Level::Info},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(levelFromString(word), want) << "'" << word << "'";
}

TEST_F(LogTest, RecordsBelowTheLevelAreNeitherFormattedNorWritten) {
  auto sink = std::make_shared<CaptureSink>();
  Logger log(std::make_shared<RecordLogger>(NewPlainHandler(sink, Level::Warning)));
  int formatted = 0;
  log.Debugf("d {}", Counted{&formatted});
  log.Infof("i {}", Counted{&formatted});
  // Neither argument was formatted, so the level check runs before formatting.
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(sink->writes.empty());
  EXPECT_FALSE(log.Enabled(Level::Info));
  EXPECT_TRUE(log.Enabled(Level::Warning));

  log.Warnf("w {} {}", Counted{&formatted}, 7);
  log.Errorf("e {}", std::string("x"));
  log.Log(Level::Info, "dropped");
  log.Log(Level::Error, "plain");
  // Only the Warn record formatted Counted. Log at Info was dropped below the level just like
  // Debugf and Infof.
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(sink->writes.size(), 3u);
  EXPECT_EQ(sink->writes[0], "[2025-03-07 14:02:09,045] [WARN] w counted 7\n");
  EXPECT_EQ(sink->writes[1], "[2025-03-07 14:02:09,045] [ERROR] e x\n");
  EXPECT_EQ(sink->writes[2], "[2025-03-07 14:02:09,045] [ERROR] plain\n");
}

// A default Logger tests false and accepts every call without a handler.
TEST_F(LogTest, EmptyLoggerDiscardsEverything) {
  Logger none;
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.Enabled(Level::Error));
  none.Errorf("nothing {}", 1);
  none.Log(Level::Error, "nothing");
}

TEST_F(LogTest, FirstWriteOfANewDayRenamesTheFileWithTheDayItWasOpened) {
  setNow(local(2025, 3, 7, 23, 59, 59, 999));
  RotatingWriter w(dir_ + "/logs", "tavlo", 2);
  ASSERT_TRUE(fs::exists(dir_ + "/logs/tavlo.log")) << "opened at once";
  ASSERT_TRUE(w.Write("a\n").ok());
  // Whatever its modification time says, the file was opened on the 7th.
  fs::last_write_time(dir_ + "/logs/tavlo.log", std::chrono::file_clock::from_sys(local(2025, 3, 6, 12, 0, 0)));

  setNow(local(2025, 3, 8, 0, 0, 0, 1));
  ASSERT_TRUE(w.Write("b\n").ok());
  EXPECT_EQ(readAll(dir_ + "/logs/tavlo.log.2025-03-07"), "a\n");
  EXPECT_EQ(readAll(dir_ + "/logs/tavlo.log"), "b\n");
  EXPECT_FALSE(fs::exists(dir_ + "/logs/tavlo.log.2025-03-06"));

  // Same day: no rotation; two days later: one rename, named after the 8th.
  ASSERT_TRUE(w.Write("c\n").ok());
  // Skipping the 9th still gives one rename only, named after the 8th, the day the current file
  // was opened.
  setNow(local(2025, 3, 10, 9, 0, 0));
  ASSERT_TRUE(w.Write("d\n").ok());
  EXPECT_EQ(readAll(dir_ + "/logs/tavlo.log.2025-03-08"), "b\nc\n");
  EXPECT_EQ(readAll(dir_ + "/logs/tavlo.log"), "d\n");
}

TEST_F(LogTest, StartRenamesAFileLeftFromAnEarlierDay) {
  // At start, a file last modified on an earlier day is renamed to that day. Here it replaces the
  // dated file that already exists.
  touch(file("tavlo.log"), local(2025, 3, 6, 22, 0, 0), "yesterday\n");
  touch(file("tavlo.log.2025-03-06"), local(2025, 3, 6, 8, 0, 0), "replaced\n");
  {
    RotatingWriter w(dir_, "tavlo", 2);
    ASSERT_TRUE(w.Write("today\n").ok());
  }
  EXPECT_EQ(readAll(file("tavlo.log.2025-03-06")), "yesterday\n");
  EXPECT_EQ(readAll(file("tavlo.log")), "today\n");

  // A file from today is appended to.
  touch(file("tavlo.log"), local(2025, 3, 7, 0, 0, 0), "early\n");
  RotatingWriter w(dir_, "tavlo", 2);
  ASSERT_TRUE(w.Write("later\n").ok());
  EXPECT_EQ(readAll(file("tavlo.log")), "early\nlater\n");
}

TEST_F(LogTest, RetentionDeletesDatedFilesStrictlyOlderThanTheCutoff) {
  setNow(local(2025, 3, 10, 12, 0, 0, 500));
  // The cutoff is the current time two calendar days back, to the millisecond. A file stamped
  // exactly at the cutoff stays, and one a millisecond older goes. Every name starting with
  // "tavlo.log." is a candidate whatever follows, even nothing; "tavlo.logx" and other base names
  // are never touched.
  const TimePoint cutoff = local(2025, 3, 8, 12, 0, 0, 500);
  touch(file("tavlo.log.2025-03-08"), cutoff);
  touch(file("tavlo.log.2025-03-07"), cutoff - milliseconds(1));
  touch(file("tavlo.log.anything-else"), local(2024, 1, 1, 0, 0, 0));
  touch(file("tavlo.log."), local(2024, 1, 1, 0, 0, 0));
  touch(file("tavlo.log.2025-03-09"), local(2025, 3, 9, 12, 0, 0));
  touch(file("tavlo.logx"), local(2024, 1, 1, 0, 0, 0));
  touch(file("other.log.2024-01-01"), local(2024, 1, 1, 0, 0, 0));
  touch(file("tavlo.txt"), local(2024, 1, 1, 0, 0, 0));

  RotatingWriter w(dir_, "tavlo", 2);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"tavlo.log", "tavlo.log.2025-03-08", "tavlo.log.2025-03-09", "tavlo.logx",
                                         "other.log.2024-01-01", "tavlo.txt"}));
}

TEST_F(LogTest, VeryLongRetentionKeepsEverything) {
  touch(file("tavlo.log.1970-01-02"), local(1970, 1, 2, 0, 0, 0));
  // With a billion days of retention, a file from 1970-01-02 must survive, so a huge count must
  // never yield a cutoff after it.
  RotatingWriter w(dir_, "tavlo", 1000000000);
  EXPECT_TRUE(fs::exists(file("tavlo.log.1970-01-02")));
}

TEST_F(LogTest, RetentionRunsAgainAtEachRotation) {
  setNow(local(2025, 3, 7, 10, 0, 0));
  // Retention already ran at construction, before these files existed. At the rotation at
  // 2025-03-08 00:00:01, the one-day cutoff is 2025-03-07 00:00:01, so "a" (00:00:00) goes and "b"
  // (00:00:02) stays.
  RotatingWriter w(dir_, "tavlo", 1);
  touch(file("tavlo.log.a"), local(2025, 3, 7, 0, 0, 0));
  touch(file("tavlo.log.b"), local(2025, 3, 7, 0, 0, 2));
  ASSERT_TRUE(w.Write("x\n").ok());
  EXPECT_TRUE(fs::exists(file("tavlo.log.a"))) << "no cleanup without a new file";

  setNow(local(2025, 3, 8, 0, 0, 1));
  ASSERT_TRUE(w.Write("y\n").ok());
  EXPECT_FALSE(fs::exists(file("tavlo.log.a")));
  EXPECT_TRUE(fs::exists(file("tavlo.log.b")));
  EXPECT_TRUE(fs::exists(file("tavlo.log.2025-03-07")));
}

TEST_F(LogTest, RetentionCountsCalendarDaysAcrossADaylightSavingChange) {
  setZone("Europe/Berlin");
  // Clocks went forward at 02:00 on 2025-03-30: that day has 23 hours.
  setNow(local(2025, 3, 30, 12, 0, 0));
  touch(file("tavlo.log.kept"), local(2025, 3, 29, 12, 0, 0));
  // Older than one calendar day, though less than 24 hours ago.
  touch(file("tavlo.log.gone"), local(2025, 3, 29, 11, 30, 0));
  RotatingWriter w(dir_, "tavlo", 1);
  EXPECT_TRUE(fs::exists(file("tavlo.log.kept")));
  EXPECT_FALSE(fs::exists(file("tavlo.log.gone")));
}

TEST_F(LogTest, FailedRenameKeepsWritingToTheSameFile) {
  setNow(local(2025, 3, 7, 23, 0, 0));
  RotatingWriter w(dir_, "tavlo", 2);
  ASSERT_TRUE(w.Write("a\n").ok());
  // The dated name is taken by a folder with content: the rename must fail.
  fs::create_directories(file("tavlo.log.2025-03-07"));
  std::ofstream(file("tavlo.log.2025-03-07") / "inside") << "x";
  setNow(local(2025, 3, 8, 1, 0, 0));
  ASSERT_TRUE(w.Write("b\n").ok());
  // The failed rotation is not reported. Both lines stay in the undated file and the write still
  // succeeds.
  EXPECT_EQ(readAll(file("tavlo.log")), "a\nb\n");
  EXPECT_TRUE(fs::is_directory(file("tavlo.log.2025-03-07")));
}

TEST_F(LogTest, UnwritableFolderDropsRecordsAndRecovers) {
  // The log folder's place is taken by a file: nothing can be opened.
  std::ofstream(file("logs")) << "x";
  auto writer = std::make_shared<RotatingWriter>(dir_ + "/logs", "tavlo", 2);
  EXPECT_FALSE(writer->Write("lost\n").ok());
  Logger log(std::make_shared<RecordLogger>(NewPlainHandler(writer, Level::Debug)));
  // The handler's write failure does not reach whoever called Errorf.
  log.Errorf("dropped without complaint");

  fs::remove(file("logs"));
  // Once the file is removed, the next write opens the file again, so only this record is in it.
  log.Errorf("back");
  EXPECT_EQ(readAll(dir_ + "/logs/tavlo.log"), "[2025-03-07 14:02:09,045] [ERROR] back\n");

  // An empty folder name gives a writer that can never write.
  RotatingWriter nowhere("", "tavlo", 2);
  EXPECT_FALSE(nowhere.Write("x\n").ok());
}

TEST_F(LogTest, ConcurrentRecordsStayWholeAcrossADayChange) {
  setNow(local(2025, 3, 7, 23, 59, 59));
  auto writer = std::make_shared<RotatingWriter>(dir_, "tavlo", 2);
  Logger log(std::make_shared<RecordLogger>(NewPlainHandler(writer, Level::Info)));
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Infof("thread {} line {} {}", t, i, std::string(static_cast<size_t>(i % 50), 'x'));
        log.Debugf("never {}", i);
        // Exactly one thread sees the counter at the halfway value and moves the clock past
        // midnight, so records are split between the two files.
        if (written.fetch_add(1) == kThreads * kLines / 2) setNow(local(2025, 3, 8, 0, 0, 1));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::pair<int, int>> seen;
  size_t total = 0;
  for (const char* name : {"tavlo.log.2025-03-07", "tavlo.log"}) {
    const std::vector<std::string> got = lines(readAll(file(name)));
    EXPECT_FALSE(got.empty()) << name;
    for (const auto& line : got) {
      // Rebuild the exact line from its numbers: any interleaving breaks it.
      int t = -1;
      int i = -1;
      ASSERT_GT(line.size(), 26u) << line;
      // The number 26 is the width of "[YYYY-MM-DD HH:MM:SS,mmm] ": 25 characters of bracketed
      // stamp plus one space.
      ASSERT_EQ(std::sscanf(line.c_str() + 26, "[INFO] thread %d line %d", &t, &i), 2) << line;
      const std::string stamp = line.substr(0, 26);
      // Both times are set through local() without milliseconds, so every stamp ends in ,000.
      EXPECT_TRUE(stamp == "[2025-03-07 23:59:59,000] " || stamp == "[2025-03-08 00:00:01,000] ") << line;
      EXPECT_EQ(line, fmt::format("{}[INFO] thread {} line {} {}", stamp, t, i, std::string(size_t(i % 50), 'x')));
      // A record stamped after the day changed always lands in the new file.
      if (std::string_view(name).ends_with("07")) {
        EXPECT_EQ(line.find("2025-03-08"), std::string::npos) << line;
      }
      seen.insert({t, i});
      ++total;
    }
  }
  // Equal totals and an equal count of distinct (thread, line) pairs mean every record landed
  // exactly once across the two files.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// Configure works on the real settings folder, here a temporary one.
class ConfigureTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // HOME is saved too because the unlocatable-folder test unsets it.
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) v ? setenv(name, v->c_str(), 1) : unsetenv(name);
    LogTest::TearDown();
  }
  static settings::LogsConfig logs(std::string active, int64_t days) {
    settings::LogsConfig c = settings::Defaults().Logs;
    c.LogLevel.Active = std::move(active);
    c.StoreDays = days;
    return c;
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ConfigureTest, ApplicationLoggerWritesBesideTheSettings) {
  fs::create_directories(file("tavlo/logs"));
  touch(file("tavlo/logs/tavlo.log.old"), local(2025, 3, 1, 0, 0, 0));
  // With three days of retention at 2025-03-07 14:02, the file from 2025-03-01 is older than the
  // cutoff and is deleted when the first file opens.
  Configure(logs("info", 3));
  EXPECT_EQ(Directory(), dir_ + "/tavlo/logs");
  EXPECT_TRUE(fs::exists(file("tavlo/logs/tavlo.log"))) << "the file opens at configuration";
  EXPECT_FALSE(fs::exists(file("tavlo/logs/tavlo.log.old"))) << "retention ran at the first open";

  Logger log = Tavlo();
  ASSERT_TRUE(log);
  log.Debugf("hidden");
  log.Infof("application starting: files={} initial_file={}", 3, true);
  EXPECT_EQ(readAll(file("tavlo/logs/tavlo.log")),
            "[2025-03-07 14:02:09,045] [INFO] application starting: files=3 initial_file=true\n");

  // Get returns the same handle for the same name each time, and each name writes to its own file,
  // here updater.log.
  EXPECT_EQ(Get("tavlo"), Get("tavlo"));
  Get("updater")->Log(Level::Warning, "[Updater] other file");
  EXPECT_EQ(readAll(file("tavlo/logs/updater.log")), "[2025-03-07 14:02:09,045] [WARN] [Updater] other file\n");

  // A new configuration starts a new registry with its own level.
  const auto before = Get("tavlo");
  // Reconfiguring replaces the registry: handles obtained earlier are not reused, and the new
  // Error level applies.
  Configure(logs("error", 2));
  EXPECT_NE(Get("tavlo"), before);
  EXPECT_FALSE(Tavlo().Enabled(Level::Warning));
  EXPECT_TRUE(Tavlo().Enabled(Level::Error));
}

TEST_F(ConfigureTest, UnlocatableFolderGivesNoDirectoryAndASilentLogger) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // With neither variable set, no settings folder can be found. Directory is empty and records go
  // nowhere without creating anything in the temporary folder.
  Configure(logs("debug", 2));
  EXPECT_EQ(Directory(), "");
  Tavlo().Errorf("goes nowhere {}", 1);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace tavlo::logger
