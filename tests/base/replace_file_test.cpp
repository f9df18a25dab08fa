/*
 * Tests ReplaceFileContents on Linux with real files in a temporary folder: creating files,
 * keeping permission bits, following symbolic links, updating hard links, naming failed steps,
 * removing temporary files of dead saves and surviving a killed save. After the calls, tempsIn
 * counts leftover files carrying the save's temporary prefix, and slurp reads the content back.
 */
#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "temp_folder.h"

namespace fs = std::filesystem;
using tavlo::fsx::kTempPrefix;
using tavlo::fsx::ReplaceFileContents;
using tavlo::testing::put;
using tavlo::testing::slurp;
using tavlo::testing::tempsIn;
using TempDir = tavlo::testing::TempFolder;

namespace {


// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// so the result compares directly with octal modes such as 0644.
mode_t modeOf(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(ReplaceFile, CreatesANewFileWithTheModeLessTheUmask) {
  TempDir dir;
  // The umask is fixed at 022 for this one call and then restored, so the expected mode is 0666 &
  // ~022 = 0644 whatever umask the runner has.
  const mode_t old = umask(022);
  EXPECT_FALSE(ReplaceFileContents(dir / "new.md", "hello", 0666));
  umask(old);
  EXPECT_EQ(slurp(dir / "new.md"), "hello");
  EXPECT_EQ(modeOf(dir / "new.md"), 0644u);
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

TEST(ReplaceFile, KeepsTheReplacedFilesPermissionBits) {
  TempDir dir;
  put(dir / "a.md", "old");
  chmod((dir / "a.md").c_str(), 0640);
  EXPECT_FALSE(ReplaceFileContents(dir / "a.md", "new", 0600));
  EXPECT_EQ(slurp(dir / "a.md"), "new");
  EXPECT_EQ(modeOf(dir / "a.md"), 0640u);
}

TEST(ReplaceFile, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  TempDir dir;
  fs::create_directory(dir / "real");
  put(dir / "real/notes.md", "old");
  fs::create_symlink("real/notes.md", dir / "link.md");
  EXPECT_FALSE(ReplaceFileContents(dir / "link.md", "new", 0644));
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(slurp(dir / "real/notes.md"), "new");
  EXPECT_EQ(tempsIn(dir / "real"), 0);
}

TEST(ReplaceFile, EveryHardLinkSeesTheNewContent) {
  TempDir dir;
  put(dir / "a.md", "old content that is longer");
  // The old content is longer than the new, so reading back exactly "new" through both names shows
  // the shared file was also cut to the new length.
  fs::create_hard_link(dir / "a.md", dir / "b.md");
  EXPECT_FALSE(ReplaceFileContents(dir / "a.md", "new", 0644));
  EXPECT_EQ(slurp(dir / "a.md"), "new");
  EXPECT_EQ(slurp(dir / "b.md"), "new");
  EXPECT_TRUE(fs::equivalent(dir / "a.md", dir / "b.md"));
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

TEST(ReplaceFile, FailuresNameTheStepAndLeaveNothingBehind) {
  TempDir dir;
  fs::create_directory(dir / "folder.md");
  tavlo::fsx::ReplaceFailure f = ReplaceFileContents(dir / "folder.md", "x", 0644);
  EXPECT_EQ(f.step, "open");
  EXPECT_EQ(f.code, EISDIR);

  f = ReplaceFileContents(dir / "missing/a.md", "x", 0644);
  EXPECT_EQ(f.step, "open");
  EXPECT_EQ(f.code, ENOENT);
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

TEST(ReplaceFile, RemovesTheTemporaryFilesOfSavesWhoseProcessIsGoneOnly) {
  TempDir dir;
  // A process that has ended: its pid is free (and stays so for the test).
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  // Both names carry the save's prefix and a process id; only the one whose process has ended may
  // be removed, and getppid names a process still running.
  const std::string stale = dir / (std::string(kTempPrefix) + std::to_string(child) + "-abcdef");
  const std::string live = dir / (std::string(kTempPrefix) + std::to_string(getppid()) + "-abcdef");
  const std::string other = dir / ".tavlo-save-notapid";
  put(stale, "half");
  put(live, "in progress");
  put(other, "someone else's");
  // Saving an unrelated file in the same folder is what triggers the sweep of stale temporary
  // files.
  EXPECT_FALSE(ReplaceFileContents(dir / "a.md", "x", 0644));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

// A saving process killed at random moments: afterwards the file is always
// either the old content or the new, whole.
TEST(ReplaceFile, AKilledSaveLeavesTheOldOrTheNewContentWhole) {
  TempDir dir;
  const std::string file = dir / "big.md";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  put(file, a);
  std::mt19937 random(12345);
  int sawNew = 0;
  for (int round = 0; round < 50; round++) {
    const pid_t child = fork();
    if (child == 0) {
      // The child saves in an endless loop, alternating b and a, so the kill lands at an arbitrary
      // step of some save.
      for (int i = 0;; i++) ReplaceFileContents(file, i % 2 == 0 ? b : a, 0644);
    }
    // A delay of up to 20 ms, drawn from a fixed seed, spreads the kills over different points of
    // a save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string now = slurp(file);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, mixed or cut";
    sawNew += now == b;
  }
  // The next save clears what the killed ones left.
  EXPECT_FALSE(ReplaceFileContents(file, a, 0644));
  EXPECT_EQ(tempsIn(dir.path()), 0);
  // At least one of the 50 rounds must end with b in place, so the check does not pass only
  // because no save ever finished.
  EXPECT_GT(sawNew, 0);
}
