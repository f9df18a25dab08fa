// A process saving a large edited log is killed at random moments. Kept in a
// binary of its own: the children are forked, which is only safe while no
// other test has left threads running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "test_util.h"

namespace tavlo::testing {
namespace {

class LogKill : public TempDir {};

// Saves the log over and over, toggling a leading "X", until killed.
[[noreturn]] void saveForever(const std::string& p) {
  LogStore store;
  for (;;) {
    auto info = store.Open(p);
    if (!info.ok()) _exit(2);
    const uint64_t h = info->Handle;
    const bool marked = readFile(p).starts_with("X");
    if (!store.Replace(h, 0, marked ? 1 : 0, marked ? "" : "X").ok()) _exit(3);
    auto id = store.StartSave(h, "");
    if (!id.ok()) _exit(4);
    for (;;) {
      auto r = store.PollSave(h, *id);
      if (!r.ok() || r->Done) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    store.Close(h);
  }
}

TEST_F(LogKill, AKilledSaveLeavesTheOldOrTheNewLogWhole) {
  std::string a;
  while (a.size() < (4u << 20)) a += "2024-06-07 12:00:00 INFO request " + std::to_string(a.size()) + " served\n";
  const std::string b = "X" + a;
  const std::string p = makeLog("server.log", a);
  // Add files of the killed children go to a folder of their own.
  fs::create_directory(path("add"));
  std::mt19937 random(4242);
  int changed = 0;
  std::string before = a;
  for (int round = 0; round < 50; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("TMPDIR", path("add").c_str(), 1);
      saveForever(p);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself with " << WEXITSTATUS(status);
    const std::string now = readFile(p);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, mixed or cut";
    changed += now != before;
    before = now;
  }
  EXPECT_GT(changed, 0) << "no save ever completed: the kills came too early to test anything";

  // The next save into the folder removes what the killed ones left.
  LogStore store;
  auto info = store.Open(p);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(store.Replace(info->Handle, 0, 0, "\n").ok());
  auto id = store.StartSave(info->Handle, "");
  ASSERT_TRUE(id.ok());
  for (;;) {
    auto r = store.PollSave(info->Handle, *id);
    ASSERT_TRUE(r.ok());
    if (r->Done) {
      EXPECT_EQ(r->Error, "");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
}

}  // namespace
}  // namespace tavlo::testing
