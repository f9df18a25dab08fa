// The diagnostic log under failing system calls: a failed line is reported to
// the handler, the lines before it stay, and logging goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../base/fault_loop.h"
#include "logger/logger.h"

namespace tavlo::logger {
namespace {

namespace fs = std::filesystem;
using sysio::Op;

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavlo-logger-faults-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string content() const {
    std::ifstream in(dir_ + "/tavlo.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(LogFolder, AFailedWriteIsReportedAndTheNextLineIsWritten) {
  RotatingWriter w(dir_, "tavlo", 2);
  ASSERT_FALSE(w.Write("first\n"));
  for (int error : {ENOSPC, EIO, EACCES}) {
    {
      sysio::FaultPlan plan({{Op::Write, 1, error}});
      Error e = w.Write("lost\n");
      EXPECT_EQ(e.message(), "write " + dir_ + "/tavlo.log: " + std::strerror(error));
    }
    EXPECT_EQ(content(), "first\n");
  }
  ASSERT_FALSE(w.Write("second\n"));
  EXPECT_EQ(content(), "first\nsecond\n");
}

TEST_F(LogFolder, InterruptedCallsAreRepeated) {
  sysio::FaultPlan plan({{Op::Open, 1, EINTR}, {Op::Write, 1, EINTR, 2}});
  RotatingWriter w(dir_, "tavlo", 2);
  ASSERT_FALSE(w.Write("line\n"));
  EXPECT_EQ(plan.Fired(), 3);
  EXPECT_EQ(content(), "line\n");
}

// A log file that cannot be opened at start costs the lines written while it
// cannot, and no more.
TEST_F(LogFolder, AFailedOpenIsTriedAgainAtTheNextWrite) {
  std::optional<RotatingWriter> w;
  {
    sysio::FaultPlan plan({{Op::Open, 1, EACCES, 2}});
    w.emplace(dir_, "tavlo", 2);
  }
  ASSERT_FALSE(w->Write("after\n"));
  EXPECT_EQ(content(), "after\n");
}

TEST_F(LogFolder, AFifoInTheLogsPlaceNeverBlocksTheProgram) {
  ASSERT_EQ(mkfifo((dir_ + "/tavlo.log").c_str(), 0644), 0);
  RotatingWriter w(dir_, "tavlo", 2);
  Error e = w.Write("line\n");
  EXPECT_TRUE(e) << "a FIFO nobody reads cannot take lines";
}

}  // namespace
}  // namespace tavlo::logger
