// Marks on log lines: toggled by line, carried through edits, undo and redo,
// kept through growth and dropped by an outside rewrite.
#include "test_util.h"

namespace tavlo::testing {
namespace {

using Offsets = std::vector<int64_t>;

class Marks : public TempDir {
 protected:
  Offsets marks(uint64_t h) {
    Result<LogMarks> m = store_.Marks(h);
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? m->Offsets : Offsets{};
  }
  Offsets toggle(uint64_t h, int64_t offset) {
    Result<LogMarks> m = store_.ToggleMark(h, offset);
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? m->Offsets : Offsets{};
  }
  LogStore store_;
};

// Lines: "one\n" [0,4), "two\n" [4,8), "three\n" [8,14), "four" [14,18).
const std::string kText = "one\ntwo\nthree\nfour";

TEST_F(Marks, ATogglePlacesTheLineStartAndASecondAnywhereOnTheLineRemovesIt) {
  const uint64_t h = store_.Open(makeLog("m.log", kText))->Handle;
  EXPECT_EQ(toggle(h, 10), (Offsets{8}));
  EXPECT_EQ(toggle(h, 18), (Offsets{8, 14}));  // the end of a last line without a line feed
  EXPECT_EQ(toggle(h, 0), (Offsets{0, 8, 14}));
  EXPECT_EQ(toggle(h, 13), (Offsets{0, 14}));  // on the line feed of "three"
  EXPECT_EQ(toggle(h, 99), (Offsets{0}));      // past the end: the last line
  EXPECT_FALSE(store_.ToggleMark(h, -1).ok());
  EXPECT_EQ(store_.SetMarks(h, {18, 4, -3, 4, 19})->Offsets, (Offsets{4, 18}));
}

TEST_F(Marks, EditsUndoAndRedoKeepEachMarkOnItsLine) {
  const uint64_t h = store_.Open(makeLog("e.log", kText))->Handle;
  ASSERT_TRUE(store_.SetMarks(h, {4, 8, 14}).ok());
  struct Step {
    const char* what;
    std::function<bool()> run;
    Offsets want;
  };
  const std::vector<Step> steps = {
      {"a line inserted before", [&] { return store_.Replace(h, 0, 0, "zero\n").ok(); }, {9, 13, 19}},
      {"text typed at the start of a marked line",
       [&] { return store_.Replace(h, 9, 9, ">> ").ok(); }, {12, 16, 22}},
      {"the marked line \"three\" deleted with its line feed",
       [&] { return store_.Replace(h, 16, 22, "").ok(); }, {12, 16}},
      // The deleted line's mark went with the line; undo brings the line back unmarked.
      {"undo of the deletion", [&] { return store_.Undo(h).ok(); }, {12, 22}},
      {"undo of the typing", [&] { return store_.Undo(h).ok(); }, {9, 19}},
      {"undo of the inserted line", [&] { return store_.Undo(h).ok(); }, {4, 14}},
      {"redo", [&] { return store_.Redo(h).ok(); }, {9, 19}},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(s.run()) << s.what;
    EXPECT_EQ(marks(h), s.want) << s.what;
  }
}

TEST_F(Marks, GrowthKeepsThemAndAnOutsideRewriteDropsThem) {
  const std::string p = makeLog("g.log", kText + "\n");
  const uint64_t h = store_.Open(p)->Handle;
  toggle(h, 5);
  appendFile(p, "five\n");
  EXPECT_EQ(marks(h), (Offsets{4}));
  writeFile(p, "new\n");
  EXPECT_EQ(marks(h), Offsets{});
}

}  // namespace
}  // namespace tavlo::testing
