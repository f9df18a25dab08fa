// Documents under failing system calls, special files in a document's place,
// oversized documents, and saves killed part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "../base/fault_loop.h"
#include "base/quote.h"
#include "base/replace_file.h"
#include "files/document.h"
#include "temp_dir.h"

namespace tavlo::files {
namespace {

using sysio::Op;
using testing::Slurp;
using testing::TempDir;
using tavlo::testing::EachFaultPoint;
using tavlo::testing::FaultLabel;

// Each test expects 0 here: every save, whether failed or killed, has had its temporary file
// removed.
int tempsIn(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n += e.path().filename().string().starts_with(fsx::kTempPrefix);
  return n;
}

TEST(DocumentFaults, AFailedSaveReportsTheCauseAndKeepsTheOldDocument) {
  struct Case {
    Op op;
    int error;
  };
  // Fails each of the three steps a save takes: writing the temporary file, syncing it, and
  // renaming it over the document.
  const Case cases[] = {{Op::Write, ENOSPC}, {Op::Write, EIO},  {Op::Sync, EIO},
                        {Op::Sync, ENOSPC},  {Op::Rename, EACCES}, {Op::Rename, EIO}};
  const std::string oldText = "# Old\n";
  // 2 << 20 is 2,097,152 bytes of padding after the heading.
  const std::string newText = "# New\n" + std::string(2 << 20, 'x');
  for (const Case& c : cases) {
    TempDir dir;
    const std::string p = dir.Put("notes.md", oldText);
    // The callback gets the attempt number n, whether the injected error fired, and Write's
    // result. The returned count must be at least 1 so each case really hit a failing call.
    const int failing = EachFaultPoint(
        c.op, c.error, [&] { return Write(p, newText); },
        [&](int n, bool fired, const Result<MarkdownFile>& r) {
          const std::string label = FaultLabel(c.op, n, c.error);
          EXPECT_EQ(tempsIn(dir.path()), 0) << label;
          // A failed save must be caused by the injected fault, must name the document with the
          // system's text for the error, and must leave the old bytes on disk.
          if (!r.ok()) {
            EXPECT_TRUE(fired) << label;
            EXPECT_EQ(r.error().message(), "write " + Quote(p) + ": " + std::strerror(c.error)) << label;
            EXPECT_EQ(Slurp(p), oldText) << label;
          } else {
            EXPECT_EQ(r->content, newText) << label;
            EXPECT_EQ(Slurp(p), newText) << label;
          }
          // Writing the old text back resets the file for the next fault point and shows that the
          // path stays writable after a failure.
          Result<MarkdownFile> again = Write(p, oldText);
          ASSERT_TRUE(again.ok()) << label << ": " << again.error().message();
          EXPECT_EQ(again->content, oldText) << label;
        });
    EXPECT_GE(failing, 1) << FaultLabel(c.op, 1, c.error) << ": never fired";
  }
}

TEST(DocumentFaults, AFailedReadReportsTheCause) {
  TempDir dir;
  // 300 << 10 is 307,200 bytes.
  const std::string text(300 << 10, 'r');
  const std::string p = dir.Put("notes.md", text);
  for (const auto& [op, error] : {std::pair{Op::Open, EACCES}, std::pair{Op::Read, EIO}}) {
    const int failing = EachFaultPoint(
        op, error, [&] { return Read(p); },
        [&](int n, bool fired, const Result<MarkdownFile>& r) {
          const std::string label = FaultLabel(op, n, error);
          // A read succeeds exactly when the fault did not fire.
          ASSERT_EQ(r.ok(), !fired) << label;
          if (!r.ok()) {
            EXPECT_EQ(r.error().message(), "read " + Quote(p) + ": " + std::strerror(error)) << label;
          }
          // After each fault, a fresh read must see the whole text unchanged.
          Result<MarkdownFile> again = Read(p);
          ASSERT_TRUE(again.ok()) << label;
          EXPECT_EQ(again->content, text) << label;
        });
    EXPECT_GE(failing, 1);
  }
}

TEST(DocumentFaults, InterruptedCallsAreRepeated) {
  TempDir dir;
  const std::string p = dir.Put("notes.md", "old");
  // One EINTR for each of open, read, write, sync and rename. Six firings are expected from these
  // five entries, so the Open entry, with its extra field, fires twice.
  sysio::FaultPlan plan({{Op::Open, 1, EINTR, 2}, {Op::Read, 1, EINTR}, {Op::Write, 1, EINTR}, {Op::Sync, 1, EINTR},
                         {Op::Rename, 1, EINTR}});
  Result<MarkdownFile> w = Write(p, "new");
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(w->content, "new");
  // The save succeeded and all six interruptions fired, so each interrupted call was repeated
  // rather than reported.
  EXPECT_EQ(plan.Fired(), 6);
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

// Special files named like documents: each is refused at once with a message
// that says why, and nothing blocks (a FIFO without a writer would hang a
// plain open or read forever).
TEST(DocumentBadInput, SpecialFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir / "pipe.md";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "folder.md");
  std::filesystem::create_symlink("/dev/zero", dir / "zero.md");
  std::filesystem::create_symlink("/dev/null", dir / "null.md");
  struct Case {
    std::string path;
    std::string cause;
  };
  // A directory is reported with the system's own EISDIR text, while FIFOs and linked devices get
  // "not a regular file".
  const Case cases[] = {
      {fifo, "not a regular file"},
      {dir / "zero.md", "not a regular file"},
      {dir / "null.md", "not a regular file"},
      {dir / "folder.md", "Is a directory"},
  };
  for (const Case& c : cases) {
    Result<MarkdownFile> r = Read(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), "read " + Quote(c.path) + ": " + c.cause);
    Result<MarkdownFile> w = Write(c.path, "text");
    ASSERT_FALSE(w.ok()) << c.path;
    EXPECT_EQ(w.error().message(), "write " + Quote(c.path) + ": " + c.cause);
  }
  // Saving never swapped a special file for a regular one.
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // is_symlink does not follow the link, so this shows the link itself was not replaced by a saved
  // file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "null.md"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

// A sparse file stands in for a multi-gigabyte document: it is refused
// before anything is read, so no memory is spent on it.
TEST(DocumentBadInput, ADocumentAboveTheLimitIsRefusedBeforeReading) {
  TempDir dir;
  struct Case {
    const char* name;
    uint64_t size;
  };
  // kMaxDocumentBytes + 1 is the smallest refused size. 6 << 30 is 6 GiB (6,442,450,944 bytes),
  // which is beyond 32-bit sizes.
  const Case cases[] = {
      {"over-by-one.md", kMaxDocumentBytes + 1},
      {"huge.md", uint64_t(6) << 30},
  };
  for (const Case& c : cases) {
    const std::string p = dir.Put(c.name, "");
    // truncate extends the empty file to c.size without writing any data.
    ASSERT_EQ(truncate(p.c_str(), off_t(c.size)), 0);
    // This plan injects nothing; it only counts calls, so Calls(Op::Read) can show that no read
    // took place.
    sysio::FaultPlan counter({});
    Result<MarkdownFile> r = Read(p);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(),
              "read " + Quote(p) + ": document is larger than 256 MiB, the limit for Markdown documents");
    EXPECT_EQ(counter.Calls(Op::Read), 0) << c.name << ": read before refusing";
  }
}

// A process saving a large document is killed at random moments; the file is
// always the old or the new content, whole, and the next save in the folder
// removes the temporary files the killed saves left.
TEST(DocumentKill, AKilledSaveLeavesTheOldOrTheNewDocumentWhole) {
  TempDir dir;
  const std::string p = dir / "big.md";
  const std::string a = "# A\n" + std::string(2 << 20, 'a');
  const std::string b = "# B\n" + std::string(2 << 20, 'b');
  dir.Put("big.md", a);
  // A fixed seed makes the sleep lengths the same on every run.
  std::mt19937 random(20240607);
  int sawB = 0;
  for (int round = 0; round < 50; round++) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child alternates between b and a forever and never leaves this loop, so only SIGKILL
      // ends it.
      for (int i = 0;; i++) (void)Write(p, i % 2 == 0 ? b : a);
    }
    // A random wait under 30 ms lands the kill at varying points within a save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string now = Slurp(p);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, mixed or cut";
    // Counting rounds that end on b proves some saves finished, so the whole-file check did not
    // pass only because every kill came early.
    sawB += now == b;
  }
  EXPECT_GT(sawB, 0) << "no save ever completed: the kills came too early to test anything";
  // Saving another document in the same folder clears the temporaries the killed child left, so
  // the count is taken only after it.
  ASSERT_TRUE(Write(dir / "other.md", "x").ok());
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

}  // namespace
}  // namespace tavlo::files
