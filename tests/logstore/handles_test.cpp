/*
 * Tests how a LogStore opens files as numbered handles and keeps each handle in step with its file
 * on disk. They cover what Open refuses, when a file counts as binary and so read-only, and how
 * outside appends, truncations, rewrites, rotations, folder swaps and deletions show in Stat's
 * size, revision and change fields. They also check when typing may go on after such changes, what
 * a closed handle still answers, and which JSON keys each record encodes with. Every test writes
 * its files with the TempDir helpers and works through the fixture's own store_.
 */
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/json.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

// Adds a fresh LogStore to the folder helpers inherited from TempDir; the tests reach it only
// through its public calls.
class Handles : public TempDir {
 protected:
  LogStore store_;
};

// Opening one path twice gives two distinct handles. A zero-byte log starts at revision 1 and
// clean, and Name is the last part of Path.
TEST_F(Handles, EmptyLogOpensCleanAndEachOpenIsItsOwnHandle) {
  const std::string p = makeLog("empty.log", "");
  auto a = store_.Open(p);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->Size, 0);
  EXPECT_EQ(a->Revision, 1u);
  EXPECT_FALSE(a->Dirty);
  EXPECT_EQ(a->Path, p);
  EXPECT_EQ(a->Name, "empty.log");
  auto b = store_.Open(p);
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->Handle, b->Handle);
}

TEST_F(Handles, OpenRefusals) {
  fs::create_directory(path("folder.log"));
  struct Case {
    std::string path;
    std::string message;
  };
  // A folder is refused by its type, while a path that does not exist fails at open with the
  // system's own error text after the path.
  std::vector<Case> cases = {
      {path("folder.log"), "log is not a regular file"},
      {path("missing.log"), "open " + path("missing.log") + ": No such file or directory"},
  };
#ifndef _WIN32  // Windows has no FIFOs in the file system
  // The FIFO is created with owner-only read and write; if mkfifo fails, the whole test stops
  // here, before the loop runs.
  ASSERT_EQ(mkfifo(path("pipe.log").c_str(), 0600), 0);
  cases.push_back({path("pipe.log"), "log is not a regular file"});  // and no hang waiting for a writer
#endif
  for (const Case& c : cases) {
    auto r = store_.Open(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// The name or extension does not matter: any regular file opens. Each one holds "a line\n", 7
// bytes, and its first line reads back without the line feed.
TEST_F(Handles, AnyRegularFileOpensAsALog) {
  for (const std::string name :
       {"app.log.1", "app.log.2024-12-01", "notes.txt", "run.out", "table.csv", "README", "notes.md"}) {
    auto r = store_.Open(makeLog(name, "a line\n"));
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
    EXPECT_EQ(r->Name, name);
    EXPECT_EQ(r->Size, 7) << name;
    EXPECT_FALSE(r->Binary) << name;
    EXPECT_EQ(store_.Read(r->Handle, 0, false)->Lines.at(0).Text, "a line") << name;
  }
}

// A NUL among the first 64 KiB marks a binary file: it opens and reads, but
// is never edited.
TEST_F(Handles, BinaryFileIsReadOnly) {
  struct Case {
    std::string name;
    std::string content;
    bool binary;
  };
  // The 64 KiB window is 65536 bytes, so a NUL at index 65535 falls inside it and one at index
  // 65536 just misses it. Invalid UTF-8 alone does not mark a file binary. UTF-16 text without a
  // mark does, because its ASCII letters leave NUL bytes.
  const Case cases[] = {
      {"NUL first", std::string("\0ELF", 4), true},
      {"NUL as the last byte of the first 64 KiB", std::string(65535, 'a') + std::string(1, '\0') + "tail\n", true},
      {"NUL just after the first 64 KiB", std::string(65536, 'a') + std::string(1, '\0') + "\n", false},
      {"UTF-16 text without a byte-order mark", std::string("h\0i\0", 4), true},
      {"invalid UTF-8 without NUL", "\xff\xff\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto info = store_.Open(makeLog("b.bin", c.content));
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().message();
    const uint64_t h = info->Handle;
    EXPECT_EQ(info->Binary, c.binary) << c.name;
    // The JSON record must carry the same flag under the key binary.
    EXPECT_EQ(ToJSON(*info)["binary"], c.binary) << c.name;
    auto w = store_.ReadWindow(h, 0);
    ASSERT_TRUE(w.ok()) << c.name;
    auto rep = store_.Replace(h, 0, 0, "x");
    if (c.binary) {
      EXPECT_FALSE(w->Editable) << c.name;
      ASSERT_FALSE(rep.ok()) << c.name;
      EXPECT_EQ(rep.error().message(), "binary file is read-only") << c.name;
      // A refused edit leaves no edit file behind and keeps the revision at 1.
      EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty()) << c.name;
      EXPECT_EQ(store_.Stat(h)->Revision, 1u) << c.name;
    } else {
      EXPECT_TRUE(rep.ok()) << c.name;
    }
    EXPECT_FALSE(store_.Close(h)) << c.name;
  }
}

TEST_F(Handles, ALogThatTurnsBinaryIsReadOnlyFromTheNextRefresh) {
  const std::string p = makeLog("grows.log", "text\n");
  const uint64_t h = store_.Open(p)->Handle;
  EXPECT_FALSE(store_.Stat(h)->Binary);
  // Stat reads the file again, so the two appended NULs are seen at once; the whole 7-byte file
  // lies within the first 64 KiB.
  appendFile(p, std::string("\0\0", 2));
  EXPECT_TRUE(store_.Stat(h)->Binary);
  EXPECT_EQ(store_.Replace(h, 0, 0, "x").error().message(), "binary file is read-only");
  // Rotation brings a text file back.
  ASSERT_EQ(std::rename(p.c_str(), path("grows.log.1").c_str()), 0);
  // A fresh text file at the path clears the binary flag on the next Stat, and edits are accepted
  // again.
  writeFile(p, "new\n");
  EXPECT_FALSE(store_.Stat(h)->Binary);
  EXPECT_TRUE(store_.Replace(h, 0, 0, "x").ok());
}

TEST_F(Handles, ExtensionIsMatchedIgnoringCaseAndPathIsMadeAbsolute) {
  makeLog("APP.LOG", "hello\n");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  // The relative path is made absolute against the working folder at the time of Open. sub does
  // not exist, so the "sub/.." step must be resolved from the text of the path alone.
  auto r = store_.Open("./sub/../APP.LOG");
  // The working folder is put back before any assertion can leave the test early.
  fs::current_path(cwd);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Path, path("APP.LOG"));
  EXPECT_EQ(r->Name, "APP.LOG");
  EXPECT_EQ(r->Size, 6);
}

TEST_F(Handles, OutsideAppendGrowsWithoutNewRevision) {
  const std::string p = makeLog("grow.log", "one\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  // A pure append: Size follows the file (4 + 4 = 8 bytes), while Revision stays 1 and no change
  // is recorded.
  appendFile(p, "two\n");
  auto st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 8);
  EXPECT_EQ(st->Revision, 1u);
  EXPECT_EQ(st->Change, "");
  EXPECT_EQ(st->ChangeRevision, 0u);
  auto chunk = store_.Read(info->Handle, 0, false);
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->Lines.size(), 2u);
  EXPECT_EQ(chunk->Lines[1].Text, "two");
}

TEST_F(Handles, OutsideTruncateOrRewriteRaisesRevision) {
  const std::string p = makeLog("shrink.log", "first line\nsecond line\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  // Cutting the 23-byte file to 6 bytes counts as a truncation. The revision goes to 2, and
  // ChangeRevision records the revision at which the change happened.
  fs::resize_file(p, 6);
  auto st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 6);
  EXPECT_EQ(st->Revision, 2u);
  EXPECT_EQ(st->Change, "truncated");
  EXPECT_EQ(st->ChangeRevision, 2u);
  EXPECT_EQ(contentOf(store_, info->Handle), "first ");

  // Same size, new content, later time: a rewrite.
  {
    std::FILE* f = std::fopen(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("FIRST!", f);
    std::fclose(f);
  }
  // The overwrite keeps the size at 6 bytes, so only the later modification time lets the store
  // tell this rewrite from no change at all.
  touchBy(p, std::chrono::seconds(5));
  st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Revision, 3u);
  EXPECT_EQ(st->Change, "rewritten");
  EXPECT_EQ(st->ChangeRevision, 3u);
  EXPECT_EQ(contentOf(store_, info->Handle), "FIRST!");
  // Nothing changed since: the revision stays, and so does the last change.
  appendFile(p, "more\n");
  st = store_.Stat(info->Handle);
  EXPECT_EQ(st->Revision, 3u);
  EXPECT_EQ(st->Change, "rewritten");
  EXPECT_EQ(st->ChangeRevision, 3u);
}

TEST_F(Handles, RotationSwitchesToTheNewFile) {
  const std::string p = makeLog("app.log", "old content that is long\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  // Renaming the file away and writing a new one at its path counts as a rotation. The handle
  // moves to the new 4-byte file, and the revision rises to 2.
  ASSERT_EQ(std::rename(p.c_str(), path("app.log.1").c_str()), 0);
  writeFile(p, "new\n");
  auto st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->Revision, 2u);
  EXPECT_EQ(st->Size, 4);
  EXPECT_EQ(st->Change, "rotated");
  EXPECT_EQ(st->ChangeRevision, 2u);
  EXPECT_EQ(contentOf(store_, info->Handle), "new\n");
  // Growth of the new file is followed like any other.
  appendFile(p, "more\n");
  EXPECT_EQ(contentOf(store_, info->Handle), "new\nmore\n");
  EXPECT_EQ(store_.Stat(info->Handle)->Revision, 2u);
}

TEST_F(Handles, PathReplacedByAFolderIsNotARegularFile) {
  const std::string p = makeLog("dir.log", "abc\n");
  const uint64_t h = store_.Open(p)->Handle;
  ASSERT_EQ(std::rename(p.c_str(), path("moved.log").c_str()), 0);
  // With a folder now at the path, Stat and Read fail with the type error and do not read the
  // moved file.
  fs::create_directory(p);
  auto st = store_.Stat(h);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "log is not a regular file");
  EXPECT_EQ(store_.Read(h, 0, false).error().message(), "log is not a regular file");
}

TEST_F(Handles, DeletedLogFailsUntilAFileIsBack) {
#ifdef _WIN32
  GTEST_SKIP() << "a file deleted while Tavlo holds it open keeps its name until the handle closes (Wine, and "
                  "Windows without POSIX delete semantics): the log still reads as it was";
#endif
  const std::string p = makeLog("gone.log", "abc\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  // Once the file is removed, Stat and Read fail with the same stat error. A file written again at
  // the path is read through the same handle, with no reopen.
  ASSERT_EQ(std::remove(p.c_str()), 0);
  auto st = store_.Stat(info->Handle);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "stat " + p + ": No such file or directory");
  auto rd = store_.Read(info->Handle, 0, false);
  ASSERT_FALSE(rd.ok());
  EXPECT_EQ(rd.error().message(), st.error().message());
  writeFile(p, "back\n");
  auto again = store_.Read(info->Handle, 0, false);
  ASSERT_TRUE(again.ok()) << again.error().message();
  ASSERT_EQ(again->Lines.size(), 1u);
  EXPECT_EQ(again->Lines[0].Text, "back");
}

TEST_F(Handles, EditingGoesOnAfterARotationButNotAfterARewrite) {
  const std::string p = makeLog("busy.log", "0123456789\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_TRUE(store_.Replace(h, 0, 1, "X").ok());
  // Rotated away: the handle still reads its own bytes from the old file,
  // so typing goes on; only a save in place would replace the new file.
  ASSERT_EQ(std::rename(p.c_str(), path("busy.log.1").c_str()), 0);
  writeFile(p, "written by someone else\n");

  auto st = store_.Stat(h);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 11);  // still the handle's own content
  ASSERT_TRUE(store_.Replace(h, 0, 0, "Y").ok());
  auto w = store_.ReadWindow(h, 0);
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(w->Editable);
  // The Y is inserted at 0, ahead of the earlier X that replaced the 0.
  EXPECT_EQ(w->Text, "YX123456789\n");
  // Typing went on, but saving would write over a file the handle no longer follows, so StartSave
  // is refused.
  EXPECT_EQ(store_.StartSave(h, "").error().message(), "log changed outside the editor; reopen it before saving");

  // The old file cut short under the handle: its pieces no longer read what they did.
  std::filesystem::resize_file(path("busy.log.1"), 4);
  auto rep = store_.Replace(h, 0, 0, "Z");
  ASSERT_FALSE(rep.ok());
  EXPECT_EQ(rep.error().message(), "log changed outside the editor");
  // Its bytes are gone: the window cannot be read whole, and never offered for editing.
  auto view = store_.ReadWindow(h, 0);
  EXPECT_TRUE(!view.ok() || !view->Editable);
  // History still moves.
  auto undo = store_.Undo(h);
  // Undo succeeds and the log stays dirty, because the X edit is still applied; a new Replace is
  // refused just as before.
  ASSERT_TRUE(undo.ok());
  EXPECT_TRUE(undo->Dirty);
  EXPECT_EQ(store_.Replace(h, 0, 0, "Z").error().message(), "log changed outside the editor");
}

TEST_F(Handles, ClosedHandleRefusesEverythingButClose) {
  const std::string p = makeLog("c.log", "abc\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  // The edit gives the handle one edit file, and Close removes it.
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  ASSERT_EQ(filesWithPrefix("tavlo-log-edit-").size(), 1u);
  EXPECT_TRUE(store_.Close(h).ok());
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  // Closing again, or closing a number never handed out such as 999, still succeeds.
  EXPECT_TRUE(store_.Close(h).ok());
  EXPECT_TRUE(store_.Close(999).ok());
  // Every other call on the closed handle fails with this one message, including PollSave for a
  // save job never started.
  const std::string closed = "log handle is closed";
  EXPECT_EQ(store_.Stat(h).error().message(), closed);
  EXPECT_EQ(store_.Read(h, 0, false).error().message(), closed);
  EXPECT_EQ(store_.ReadBefore(h, 0).error().message(), closed);
  EXPECT_EQ(store_.ReadWindow(h, 0).error().message(), closed);
  EXPECT_EQ(store_.Replace(h, 0, 0, "y").error().message(), closed);
  EXPECT_EQ(store_.Undo(h).error().message(), closed);
  EXPECT_EQ(store_.Redo(h).error().message(), closed);
  EXPECT_EQ(store_.StartSave(h, "").error().message(), closed);
  EXPECT_EQ(store_.PollSave(h, 1).error().message(), closed);
}

TEST_F(Handles, CloseAllClosesEveryHandleAndNumbersNeverRepeat) {
  auto a = store_.Open(makeLog("a.log", "a\n"));
  auto b = store_.Open(makeLog("b.log", "b\n"));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(store_.Replace(b->Handle, 0, 0, "edit").ok());
  // CloseAll also removes the edit file left by b's edit.
  EXPECT_TRUE(store_.CloseAll().ok());
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  EXPECT_FALSE(store_.Stat(a->Handle).ok());
  EXPECT_FALSE(store_.Stat(b->Handle).ok());
  auto c = store_.Open(path("a.log"));
  ASSERT_TRUE(c.ok());
  // The reopened file gets a number above every earlier one; freed numbers are not reused.
  EXPECT_GT(c->Handle, b->Handle);
}

TEST_F(Handles, RecordsEncodeWithTheirJsonKeys) {
  // The records are built by position, so each initializer follows its struct's field order; the
  // encoded keys come out in this fixed order.
  LogInfo info{7, "/x/a.log", "a.log", 12, 34, 2, true, false, "", 0};
  EXPECT_EQ(*json::Marshal(ToJSON(info)),
            R"({"handle":7,"path":"/x/a.log","name":"a.log","size":12,"modifiedNs":34,"revision":2,"dirty":true,)"
            R"("binary":false,"change":"","changeRevision":0,"encoding":"utf-8"})");
  LogInfo rotated{7, "/x/a.bin", "a.bin", 12, 34, 5, false, true, "rotated", 5};
  EXPECT_EQ(*json::Marshal(ToJSON(rotated)),
            R"({"handle":7,"path":"/x/a.bin","name":"a.bin","size":12,"modifiedNs":34,"revision":5,"dirty":false,)"
            R"("binary":true,"change":"rotated","changeRevision":5,"encoding":"utf-8"})");
  LogChunk empty{{}, 5, 9, 1};
  EXPECT_EQ(*json::Marshal(ToJSON(empty)), R"({"lines":[],"next":5,"size":9,"revision":1})");
  LogChunk one{{LogLine{0, 4, "abc", false}}, 4, 4, 1};
  EXPECT_EQ(*json::Marshal(ToJSON(one)),
            R"({"lines":[{"offset":0,"next":4,"text":"abc","truncated":false}],"next":4,"size":4,"revision":1})");
  LogWindow w{0, "abc", 3, 1, true, 0, {}};
  EXPECT_EQ(*json::Marshal(ToJSON(w)),
            R"({"offset":0,"text":"abc","size":3,"revision":1,"editable":true,"invalidBytes":0,"literalFffd":[]})");
  // The text holds two U+FFFD characters as raw UTF-8 bytes; invalidBytes and literalFffd must be
  // written out just as they are set.
  LogWindow bad{4, "\xef\xbf\xbd\xef\xbf\xbd", 9, 1, false, 1, {1}};
  EXPECT_EQ(*json::Marshal(ToJSON(bad)),
            "{\"offset\":4,\"text\":\"\xef\xbf\xbd\xef\xbf\xbd\",\"size\":9,\"revision\":1,\"editable\":false,"
            R"("invalidBytes":1,"literalFffd":[1]})");
  // In these cases info is left out when it is empty, and error is left out when it is the empty
  // string.
  LogSaveResult running{false, 10, 20, "", std::nullopt};
  EXPECT_EQ(*json::Marshal(ToJSON(running)), R"({"done":false,"written":10,"total":20})");
  LogSaveResult failed{true, 0, 20, "context canceled", std::nullopt};
  EXPECT_EQ(*json::Marshal(ToJSON(failed)), R"({"done":true,"written":0,"total":20,"error":"context canceled"})");
  LogSaveResult ok{true, 3, 3, "", LogInfo{1, "/a.log", "a.log", 3, 0, 2, false, false, "", 0}};
  EXPECT_EQ(ToJSON(ok)["info"]["revision"], 2);
  // A default-built LogSearchResult encodes only done and an offset of -1.
  EXPECT_EQ(*json::Marshal(ToJSON(LogSearchResult{})), R"({"done":false,"offset":-1})");
  EXPECT_EQ(*json::Marshal(ToJSON(LogCountResult{true, 240, 17, ""})), R"({"done":true,"total":240,"ordinal":17})");
}

}  // namespace
}  // namespace tavlo::testing
