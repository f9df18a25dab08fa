#include <cstdio>

#include "base/json.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

class Handles : public TempDir {
 protected:
  LogStore store_;
};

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
  makeLog("notes.txt", "x");
  fs::create_directory(path("folder.log"));
  ASSERT_EQ(mkfifo(path("pipe.log").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {path("notes.txt"), "not a log file"},
      {path("folder.log"), "log is not a regular file"},
      {path("pipe.log"), "log is not a regular file"},  // and no hang waiting for a writer
      {path("missing.log"), "open " + path("missing.log") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = store_.Open(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(Handles, ExtensionIsMatchedIgnoringCaseAndPathIsMadeAbsolute) {
  makeLog("APP.LOG", "hello\n");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  auto r = store_.Open("./sub/../APP.LOG");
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
  appendFile(p, "two\n");
  auto st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 8);
  EXPECT_EQ(st->Revision, 1u);
  auto chunk = store_.Read(info->Handle, 0, false);
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->Lines.size(), 2u);
  EXPECT_EQ(chunk->Lines[1].Text, "two");
}

TEST_F(Handles, OutsideTruncateOrRewriteRaisesRevision) {
  const std::string p = makeLog("shrink.log", "first line\nsecond line\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(truncate(p.c_str(), 6), 0);
  auto st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 6);
  EXPECT_EQ(st->Revision, 2u);
  EXPECT_EQ(contentOf(store_, info->Handle), "first ");

  // Same size, new content, later time: a rewrite.
  {
    std::FILE* f = std::fopen(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("FIRST!", f);
    std::fclose(f);
  }
  touchBy(p, std::chrono::seconds(5));
  st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Revision, 3u);
  EXPECT_EQ(contentOf(store_, info->Handle), "FIRST!");
  // Nothing changed since: the revision stays.
  EXPECT_EQ(store_.Stat(info->Handle)->Revision, 3u);
}

TEST_F(Handles, RotationSwitchesToTheNewFile) {
  const std::string p = makeLog("app.log", "old content that is long\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(std::rename(p.c_str(), path("app.log.1").c_str()), 0);
  writeFile(p, "new\n");
  auto st = store_.Stat(info->Handle);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->Revision, 2u);
  EXPECT_EQ(st->Size, 4);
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
  fs::create_directory(p);
  auto st = store_.Stat(h);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "log is not a regular file");
  EXPECT_EQ(store_.Read(h, 0, false).error().message(), "log is not a regular file");
}

TEST_F(Handles, DeletedLogFailsUntilAFileIsBack) {
  const std::string p = makeLog("gone.log", "abc\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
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

TEST_F(Handles, EditedLogChangedOutsideIsAConflict) {
  const std::string p = makeLog("busy.log", "0123456789\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_TRUE(store_.Replace(h, 0, 1, "X").ok());
  appendFile(p, "written by someone else\n");

  auto st = store_.Stat(h);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 11);  // still the handle's own content
  auto rep = store_.Replace(h, 0, 0, "Y");
  ASSERT_FALSE(rep.ok());
  EXPECT_EQ(rep.error().message(), "log changed outside the editor");
  auto w = store_.ReadWindow(h, 0);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->Editable);
  EXPECT_EQ(w->Text, "X123456789\n");
  // History still moves, and the conflict stays.
  auto undo = store_.Undo(h);
  ASSERT_TRUE(undo.ok());
  EXPECT_FALSE(undo->Dirty);
  EXPECT_EQ(contentOf(store_, h), "0123456789\n");
  EXPECT_EQ(store_.Replace(h, 0, 0, "Y").error().message(), "log changed outside the editor");
}

TEST_F(Handles, ClosedHandleRefusesEverythingButClose) {
  const std::string p = makeLog("c.log", "abc\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  ASSERT_EQ(filesWithPrefix("tavlo-log-edit-").size(), 1u);
  EXPECT_TRUE(store_.Close(h).ok());
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  EXPECT_TRUE(store_.Close(h).ok());
  EXPECT_TRUE(store_.Close(999).ok());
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
  EXPECT_TRUE(store_.CloseAll().ok());
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  EXPECT_FALSE(store_.Stat(a->Handle).ok());
  EXPECT_FALSE(store_.Stat(b->Handle).ok());
  auto c = store_.Open(path("a.log"));
  ASSERT_TRUE(c.ok());
  EXPECT_GT(c->Handle, b->Handle);
}

TEST_F(Handles, RecordsEncodeWithTheirJsonKeys) {
  LogInfo info{7, "/x/a.log", "a.log", 12, 34, 2, true};
  EXPECT_EQ(*json::Marshal(ToJSON(info)),
            R"({"handle":7,"path":"/x/a.log","name":"a.log","size":12,"modifiedNs":34,"revision":2,"dirty":true})");
  LogChunk empty{{}, 5, 9, 1};
  EXPECT_EQ(*json::Marshal(ToJSON(empty)), R"({"lines":[],"next":5,"size":9,"revision":1})");
  LogChunk one{{LogLine{0, 4, "abc", false}}, 4, 4, 1};
  EXPECT_EQ(*json::Marshal(ToJSON(one)),
            R"({"lines":[{"offset":0,"next":4,"text":"abc","truncated":false}],"next":4,"size":4,"revision":1})");
  LogWindow w{0, "abc", 3, 1, true};
  EXPECT_EQ(*json::Marshal(ToJSON(w)), R"({"offset":0,"text":"abc","size":3,"revision":1,"editable":true})");
  LogSaveResult running{false, 10, 20, "", std::nullopt};
  EXPECT_EQ(*json::Marshal(ToJSON(running)), R"({"done":false,"written":10,"total":20})");
  LogSaveResult failed{true, 0, 20, "context canceled", std::nullopt};
  EXPECT_EQ(*json::Marshal(ToJSON(failed)), R"({"done":true,"written":0,"total":20,"error":"context canceled"})");
  LogSaveResult ok{true, 3, 3, "", LogInfo{1, "/a.log", "a.log", 3, 0, 2, false}};
  EXPECT_EQ(ToJSON(ok)["info"]["revision"], 2);
  EXPECT_EQ(*json::Marshal(ToJSON(LogSearchResult{})), R"({"done":false,"offset":-1})");
  EXPECT_EQ(*json::Marshal(ToJSON(LogCountResult{true, 240, 17, ""})), R"({"done":true,"total":240,"ordinal":17})");
}

}  // namespace
}  // namespace tavlo::testing
