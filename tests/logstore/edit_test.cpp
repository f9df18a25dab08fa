/*
 * These tests edit a log through LogStore Replace, Undo and Redo. They check size, revision, dirty
 * flag, content and the temporary add files named tavlo-log-edit-*. A freshly opened log has
 * revision 1. Each edit, undo or redo that takes effect adds one, while refused edits, empty
 * replaces and undo or redo with nothing to do leave it unchanged. Inserted text lives in add
 * files, and the log file itself is never written.
 */
#include <random>

#include "test_util.h"

namespace tavlo::testing {
namespace {

class Editing : public TempDir {
 protected:
  // On failure the helper returns handle 0, so later calls fail with an error instead of
  // dereferencing an empty result.
  uint64_t open(const std::string& content) {
    auto info = store_.Open(makeLog("edit.log", content));
    EXPECT_TRUE(info.ok()) << info.error().message();
    return info.ok() ? info->Handle : 0;
  }
  LogStore store_;
};

TEST_F(Editing, EmptyReplaceChangesNothingAndMakesNoAddFile) {
  const uint64_t h = open("0123456789");
  // An empty range with empty text is no edit at all: no revision, no dirty flag and no add file.
  auto r = store_.Replace(h, 4, 4, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Revision, 1u);
  EXPECT_FALSE(r->Dirty);
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
}

TEST_F(Editing, InsertAtEndCreatesTheAddFile) {
  const uint64_t h = open("0123456789");
  auto r = store_.Replace(h, 10, 10, "tail");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Size, 14);
  EXPECT_TRUE(r->Dirty);
  EXPECT_EQ(r->Revision, 2u);
  auto adds = filesWithPrefix("tavlo-log-edit-");
  ASSERT_EQ(adds.size(), 1u);
#ifndef _WIN32  // on Windows the user's temporary folder is private to the user already
  // Only the owner may read and write the add file.
  EXPECT_EQ(fs::status(path(adds[0])).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(readFile(path(adds[0])), "tail");
  EXPECT_EQ(contentOf(store_, h), "0123456789tail");
  EXPECT_EQ(readFile(path("edit.log")), "0123456789");  // the log itself is never written
}

TEST_F(Editing, PureDeletionCreatesAnEmptyAddFile) {
  const uint64_t h = open("0123456789");
  // Removing bytes 2..5 ("234") leaves 10 − 3 = 7 bytes. The deletion still gets its own add file,
  // which stays empty.
  auto r = store_.Replace(h, 2, 5, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Size, 7);
  auto adds = filesWithPrefix("tavlo-log-edit-");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(readFile(path(adds[0])), "");
  EXPECT_EQ(contentOf(store_, h), "0156789");
}

TEST_F(Editing, UndoAndRedoMoveThroughHistory) {
  const uint64_t h = open("0123456789");
  // Undo on a fresh log is not an error and keeps revision 1.
  auto fresh = store_.Undo(h);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->Revision, 1u);

  ASSERT_TRUE(store_.Replace(h, 3, 3, "abc").ok());
  auto undone = store_.Undo(h);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone->Size, 10);
  EXPECT_FALSE(undone->Dirty);
  // The sequence is: replace gives 2, undo gives 3 with the size back at 10 and clean, then redo
  // gives 4 and dirty.
  EXPECT_EQ(undone->Revision, 3u);
  EXPECT_EQ(contentOf(store_, h), "0123456789");

  auto redone = store_.Redo(h);
  ASSERT_TRUE(redone.ok());
  EXPECT_TRUE(redone->Dirty);
  EXPECT_EQ(redone->Revision, 4u);
  EXPECT_EQ(contentOf(store_, h), "012abc3456789");
  // Nothing further to redo: not an error, no new revision.
  EXPECT_EQ(store_.Redo(h)->Revision, 4u);
}

TEST_F(Editing, ReplaceAfterUndoDropsRedo) {
  const uint64_t h = open("0123456789");
  ASSERT_TRUE(store_.Replace(h, 0, 0, "A").ok());
  ASSERT_TRUE(store_.Undo(h).ok());
  // A new edit after an undo discards the redo branch, so the Redo below leaves the revision where
  // it is.
  ASSERT_TRUE(store_.Replace(h, 0, 0, "B").ok());
  const uint64_t rev = store_.Stat(h)->Revision;
  EXPECT_EQ(store_.Redo(h)->Revision, rev);
  EXPECT_EQ(contentOf(store_, h), "B0123456789");
  ASSERT_TRUE(store_.Undo(h).ok());
  EXPECT_EQ(contentOf(store_, h), "0123456789");
}

TEST_F(Editing, DirtyFollowsTreeIdentityNotContent) {
  // Back to the same bytes through two edits is still a different version.
  const uint64_t h = open("");
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  auto back = store_.Replace(h, 0, 1, "");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Size, 0);
  EXPECT_FALSE(back->Dirty);  // the empty tree is the saved tree itself

  const uint64_t g = store_.Open(makeLog("same.log", "0123456789"))->Handle;
  // This replaces "5" with "5": the bytes are the same, but the tree is new, so the log is dirty.
  auto same = store_.Replace(g, 5, 6, "5");
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->Dirty);
}

TEST_F(Editing, RefusedEditsChangeNothing) {
  const uint64_t h = open("0123456789");
  struct Case {
    int64_t start, end;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {-1, 2, "x", "invalid log edit range"},
      {5, 4, "x", "invalid log edit range"},
      {0, 11, "x", "invalid log edit range"},
      {0, 1, "\xff", "inserted text is not valid UTF-8"},
      {-1, 99, "\xc3", "inserted text is not valid UTF-8"},  // checked before anything else
  };
  for (const Case& c : cases) {
    auto r = store_.Replace(h, c.start, c.end, c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message) << c.start << ".." << c.end;
  }
  auto st = store_.Stat(h);
  EXPECT_EQ(st->Revision, 1u);
  EXPECT_FALSE(st->Dirty);
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
}

TEST_F(Editing, AddFileThatCannotBeCreatedLeavesTheContentAlone) {
  const uint64_t h = open("0123456789");
  // The temporary folder is pointed at a path that does not exist, so creating the add file fails
  // before any state changes.
  setTempFolder(path("missing-folder"));
  auto r = store_.Replace(h, 0, 0, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + path("missing-folder") + "/tavlo-log-edit-*: No such file or directory");
  setTempFolder(dir_);
  auto st = store_.Stat(h);
  EXPECT_EQ(st->Revision, 1u);
  EXPECT_FALSE(st->Dirty);
  EXPECT_EQ(contentOf(store_, h), "0123456789");
  // The next attempt, with a usable folder, works as a first edit.
  auto again = store_.Replace(h, 0, 0, "x");
  ASSERT_TRUE(again.ok());
  // The failed attempt used no revision, so the retry gets 2.
  EXPECT_EQ(again->Revision, 2u);
}

TEST_F(Editing, InvalidUtf8InTheLogIsKeptByteForByteAroundEdits) {
  const uint64_t h = open(
      "ab\xff\xfe"
      "cd\n");
  ASSERT_TRUE(store_.Replace(h, 0, 1, "\xc3\xa9").ok());  // é
  auto w = store_.ReadWindow(h, 0);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->Editable);
  // The replaced "a" becomes é. Each of the invalid bytes FF and FE is shown as U+FFFD (EF BF BD),
  // and the window is no longer editable.
  EXPECT_EQ(w->Text,
            "\xc3\xa9"
            "b\xef\xbf\xbd\xef\xbf\xbd"
            "cd\n");
  EXPECT_EQ(w->InvalidBytes, 2);
}

TEST_F(Editing, RandomEditsThroughTheStoreMatchAModel) {
  std::string model;
  for (int i = 0; i < 300; ++i) model += "line " + std::to_string(i) + " of the original log\n";
  const uint64_t h = open(model);
  // A fixed seed keeps the sequence of edits the same on every run.
  std::mt19937 rng(99);
  std::vector<std::string> versions{model};
  for (int i = 0; i < 500; ++i) {
    const int64_t start = int64_t(rng() % (model.size() + 1));
    const int64_t end = std::min<int64_t>(int64_t(model.size()), start + int64_t(rng() % 6));
    const std::string text = (rng() % 3) ? "ins" + std::to_string(i) : "";
    // Skipping no-op edits keeps one entry in versions per undo step, because an empty replace
    // adds none.
    if (start == end && text.empty()) continue;
    auto r = store_.Replace(h, start, end, text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    model.replace(size_t(start), size_t(end - start), text);
    versions.push_back(model);
    ASSERT_EQ(r->Size, int64_t(model.size()));
  }
  EXPECT_EQ(contentOf(store_, h), model);
  // Walk all the way back, checking a few versions on the way.
  for (size_t i = versions.size() - 1; i > 0; --i) {
    ASSERT_TRUE(store_.Undo(h).ok());
    if (i % 50 == 1) {
      ASSERT_EQ(contentOf(store_, h), versions[i - 1]);
    }
  }
  EXPECT_FALSE(store_.Stat(h)->Dirty);
  EXPECT_EQ(contentOf(store_, h), versions[0]);
}

}  // namespace
}  // namespace tavlo::testing
