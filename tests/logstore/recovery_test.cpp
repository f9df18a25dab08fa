// Unsaved edits taken out of one store and put back into a fresh one, as a
// restart after a crash does.
#include "test_util.h"

namespace tavlo::testing {
namespace {

// One Replace call: the bytes from start up to, not including, end give way to text, so start
// equal to end inserts. For example, {9, 18, ""} on "line one\nline two\nline three\n" removes the
// nine bytes "line two\n".
struct Edit {
  int64_t start, end;
  std::string text;
};

// Each case's edits are made in a store that is dropped before the check, so the second store
// learns of them only through the returned LogEdits, as after a restart.
class KeptEdits : public TempDir {
 protected:
  // Opens the log in a store of its own, makes the edits and returns what the journal would keep.
  LogEdits editAndKeep(const std::string& log, const std::vector<Edit>& edits, int undos = 0) {
    // This store is a local that is destroyed on return, so the edits survive only in what Edits
    // hands back.
    LogStore first;
    auto info = first.Open(log);
    EXPECT_TRUE(info.ok());
    for (const Edit& e : edits) EXPECT_TRUE(first.Replace(info->Handle, e.start, e.end, e.text).ok());
    // Undos run after all edits, so they take back the latest ones, and edited_ records the
    // content that remains.
    for (int i = 0; i < undos; ++i) EXPECT_TRUE(first.Undo(info->Handle).ok());
    edited_ = contentOf(first, info->Handle);
    auto kept = first.Edits(info->Handle);
    EXPECT_TRUE(kept.ok() && kept->has_value());
    // On failure an empty LogEdits is returned, so the calling test goes on and reports the failed
    // expectation.
    return kept.ok() && kept->has_value() ? **kept : LogEdits{};
  }
  std::string edited_;
};

TEST_F(KeptEdits, ComeBackIntoAFreshHandleAsUndoableEdits) {
  const std::string original = "line one\nline two\nline three\n";
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    int undos;
  };
  // Offsets count bytes of the text at that moment. In the last case, "a" makes line two start at
  // 10, so 10..14 is its "line". The log is now 30 bytes, so 30 is its end, and the multi-byte
  // insert there is the one undone.
  const Case cases[] = {
      {"insert at the start", {{0, 0, "first: "}}, 0},
      {"insert at the end", {{29, 29, "line four\n"}}, 0},
      {"delete in the middle", {{9, 18, ""}}, 0},
      {"replace, then insert before it", {{5, 8, "ONE"}, {0, 0, ">> "}}, 0},
      {"delete everything and type anew", {{0, 29, "gone\n"}}, 0},
      {"several edits, one undone", {{0, 0, "a"}, {10, 14, "LINE"}, {30, 30, "ü€𝄞\n"}}, 1},
  };
  for (const Case& c : cases) {
    // The log is made afresh for each case, so every case starts from the original bytes.
    const std::string log = makeLog("kept.log", original);
    const LogEdits kept = editAndKeep(log, c.edits, c.undos);
    LogStore second;
    auto info = second.Open(log);
    ASSERT_TRUE(info.ok()) << c.name;
    auto applied = second.ApplyEdits(info->Handle, kept);
    ASSERT_TRUE(applied.ok()) << c.name << ": " << applied.error().message();
    EXPECT_TRUE(applied->Dirty) << c.name;
    EXPECT_EQ(contentOf(second, info->Handle), edited_) << c.name;
    EXPECT_EQ(readFile(log), original) << c.name << ": the file itself is never written";
    // Undo takes them back to the file's own content.
    for (int i = 0; i < 8 && second.Stat(info->Handle)->Dirty; ++i) ASSERT_TRUE(second.Undo(info->Handle).ok());
    // Getting back to the original shows that the applied edits became undo history, not a new
    // base.
    EXPECT_EQ(contentOf(second, info->Handle), original) << c.name;
  }
}

TEST_F(KeptEdits, FollowAGrownLogAndAreRefusedByAChangedOne) {
  const std::string original = "alpha\nbeta\ngamma\n";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool fits;
    std::string content;  // when it fits
  };
  // The only edit is {6, 10, "BETA"}: "alpha\n" is 6 bytes, so it replaces "beta". Only the
  // unchanged and appended logs keep those bytes where the edit expects them.
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, true, "alpha\nBETA\ngamma\n"},
      {"grown by another program", [](const std::string& p) { appendFile(p, "delta\n"); }, true,
       "alpha\nBETA\ngamma\ndelta\n"},
      {"rewritten with the same size", [](const std::string& p) {
         writeFile(p, "ALPHA\nbeta\ngamma\n");
         touchBy(p, std::chrono::seconds(5));
       }, false, ""},
      {"truncated", [](const std::string& p) { writeFile(p, "alpha\n"); }, false, ""},
      {"rewritten longer", [](const std::string& p) { writeFile(p, "omega\nbeta\ngamma\nmore\n"); }, false, ""},
      {"replaced by another file with the same bytes", [](const std::string& p) {
         // The replacement file has the same bytes as the original, and it is still refused.
         writeFile(p + ".new", "alpha\nbeta\ngamma\n");
         fs::rename(p + ".new", p);
       }, false, ""},
  };
  for (const Case& c : cases) {
    const std::string log = makeLog("changing.log", original);
    const LogEdits kept = editAndKeep(log, {{6, 10, "BETA"}});
    c.change(log);
    LogStore second;
    auto info = second.Open(log);
    ASSERT_TRUE(info.ok()) << c.name;
    // The content is read before ApplyEdits so that a refusal can be shown to leave it as it was.
    const std::string before = contentOf(second, info->Handle);
    auto applied = second.ApplyEdits(info->Handle, kept);
    EXPECT_EQ(applied.ok(), c.fits) << c.name;
    if (c.fits) {
      EXPECT_EQ(contentOf(second, info->Handle), c.content) << c.name;
    } else {
      EXPECT_EQ(applied.error().message(), "the log changed since its edits were kept") << c.name;
      EXPECT_EQ(contentOf(second, info->Handle), before) << c.name;
      EXPECT_FALSE(second.Stat(info->Handle)->Dirty) << c.name;
    }
  }
}

TEST_F(KeptEdits, NothingIsKeptForACleanLogAndDamagedEditsChangeNothing) {
  const std::string log = makeLog("clean.log", "0123456789\n");
  LogStore store;
  auto info = store.Open(log);
  ASSERT_TRUE(info.ok());
  // A log that was never edited has nothing to keep, and neither has one undone back to its file.
  EXPECT_FALSE(store.Edits(info->Handle)->has_value());
  ASSERT_TRUE(store.Replace(info->Handle, 0, 1, "X").ok());
  ASSERT_TRUE(store.Undo(info->Handle).ok());
  EXPECT_FALSE(store.Edits(info->Handle)->has_value()) << "undone back to the file";

  LogEdits kept = editAndKeep(log, {{2, 4, "ab"}});
  for (const auto& damage : std::vector<std::function<void(LogEdits&)>>{
           [](LogEdits& k) { k.Runs.push_back(LogEditRun{false, 0, 3, ""}); },    // goes backwards
           [](LogEdits& k) { k.Runs.push_back(LogEditRun{false, 10, 50, ""}); },  // past the end
           [](LogEdits& k) { k.Runs[1].Length = 99; },                            // text of another length
       }) {
    // Each damage works on its own copy, so the next one starts from the undamaged runs.
    LogEdits bad = kept;
    damage(bad);
    LogStore fresh;
    auto h = fresh.Open(log);
    ASSERT_TRUE(h.ok());
    EXPECT_FALSE(fresh.ApplyEdits(h->Handle, bad).ok());
    EXPECT_EQ(contentOf(fresh, h->Handle), "0123456789\n");
  }
}

TEST_F(KeptEdits, KeysTypedOneByOneAreKeptAsOneRun) {
  const std::string log = makeLog("typed.log", "log\n");
  const LogEdits kept = editAndKeep(log, {{4, 4, "a"}, {5, 5, "b"}, {6, 6, "c"}, {0, 0, "x"}});
  // For "log\n", the three keys typed at its end (4, 5, 6) join into one run "abc", and the "x" at
  // 0 comes before a run of the file's 4 bytes.
  const std::vector<LogEditRun> want{LogEditRun{true, 0, 1, "x"}, LogEditRun{false, 0, 4, ""},
                                     LogEditRun{true, 0, 3, "abc"}};
  EXPECT_EQ(kept.Runs, want);
}

}  // namespace
}  // namespace tavlo::testing
