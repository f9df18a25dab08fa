/*
 * Tests a persistent treap of text pieces, where each piece names a byte range in either the
 * original log (flag false) or an append-only add file (flag true). The fixture creates both
 * files. edit appends inserted text to the add file, wraps it in a node and splices it in with
 * replaceLogRange, applying the same change to a std::string model so that readLogTree output can
 * be compared with it. Priorities come from a seed passed by reference to every builder, so tests
 * count draws by comparing seeds. Edits return new roots and leave old roots readable.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "logstore/log_file.h"
#include "logstore/log_pieces.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

class PieceTree : public TempDir {
 protected:
  // The base SetUp runs first so dir_ exists for makeLog and createTempLogFile. A failed ASSERT
  // here ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    TempDir::SetUp();
    original_ = makeLog("orig.log", originalText_);
    auto f = openLogFile(original_);
    ASSERT_TRUE(f.ok()) << f.error().message();
    file_ = *f;
    auto a = createTempLogFile(dir_, "add-");
    ASSERT_TRUE(a.ok()) << a.error().message();
    add_ = a->first;
  }

  // Sizes the buffer from the tree's total length and reads from offset 0, so a short count shows
  // as a failure. On error the zero-filled buffer is still returned, and the caller's comparison
  // fails visibly.
  std::string readAll(const logNodePtr& root) {
    std::string out(size_t(logLength(root)), '\0');
    auto n = readLogTree(root, file_.get(), add_.get(), out.data(), out.size(), 0);
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (n.ok()) {
      EXPECT_EQ(*n, out.size());
    }
    return out;
  }

  // Replaces [start, end) by text in both the tree and the model.
  logNodePtr edit(uint64_t& seed, const logNodePtr& root, std::string& model, int64_t start, int64_t end,
                  const std::string& text) {
    // With empty text the node stays null and replaceLogRange only removes [start, end). Otherwise
    // the text is appended first, so the new piece's offset is its position in the add file.
    logNodePtr node;
    if (!text.empty()) {
      auto pos = add_->Append(text);
      EXPECT_TRUE(pos.ok());
      node = newLogNode(seed, logPiece{true, *pos, int64_t(text.size())});
    }
    model.replace(size_t(start), size_t(end - start), text);
    return replaceLogRange(seed, root, start, end, node);
  }

  static int depth(const logNodePtr& n) { return n ? 1 + std::max(depth(n->left), depth(n->right)) : 0; }
  static int64_t pieces(const logNodePtr& n) { return n ? 1 + pieces(n->left) + pieces(n->right) : 0; }

  std::string originalText_ = "0123456789abcdefghijklmnopqrstuvwxyz\nthe quick brown fox\n";
  std::string original_;
  LogFilePtr file_;
  LogFilePtr add_;
};

// Pins the first priority and the advanced seed for a zero seed, so a change to the generator
// fails here before it alters any tree shape below.
TEST_F(PieceTree, SplitMix64StartsFromZeroSeed) {
  uint64_t seed = 0;
  EXPECT_EQ(nextLogPriority(seed), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(seed, 0x9E3779B97F4A7C15ULL);
}

TEST_F(PieceTree, RandomEditsMatchStringModelAndOldRootsStayReadable) {
  std::mt19937_64 rng(12345);
  uint64_t seed = 0;
  std::string model = originalText_;
  logNodePtr root = newLogNode(seed, logPiece{false, 0, int64_t(model.size())});
  std::vector<std::pair<logNodePtr, std::string>> snapshots;
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };

  for (int step = 0; step < 4000; ++step) {
    const int64_t size = int64_t(model.size());
    const int64_t start = pick(0, size);
    // Deletion spans are mostly 0 to 3 bytes and one time in four up to 40, clamped to the end.
    // With empty text and start equal to end, a step changes nothing.
    const int64_t end = std::min(size, start + (pick(0, 3) == 0 ? pick(0, 40) : pick(0, 3)));
    std::string text(size_t(pick(0, 2) == 0 ? 0 : pick(1, 12)), 'x');
    for (char& c : text) c = char('A' + pick(0, 25));
    root = edit(seed, root, model, start, end, text);

    ASSERT_EQ(logLength(root), int64_t(model.size())) << "step " << step;
    if (step % 10 == 0) {
      ASSERT_EQ(readAll(root), model) << "step " << step;
    }
    // A random slice, which exercises partial pieces at both ends.
    if (!model.empty()) {
      const int64_t off = pick(0, int64_t(model.size()) - 1);
      // n may run past the end; substr shortens want the same way the read must. For example, off
      // = size - 1 and n = 64 expect exactly one byte.
      const size_t n = size_t(pick(1, 64));
      std::string buf(n, '\0');
      auto got = readLogTree(root, file_.get(), add_.get(), buf.data(), n, off);
      ASSERT_TRUE(got.ok());
      const std::string want = model.substr(size_t(off), n);
      ASSERT_EQ(*got, want.size());
      ASSERT_EQ(buf.substr(0, *got), want) << "step " << step;
    }
    // Every 97th step stores a root with its text. Rereading them at the end shows that later
    // edits never altered earlier trees.
    if (step % 97 == 0) snapshots.emplace_back(root, model);
  }
  EXPECT_EQ(readAll(root), model);
  for (const auto& [old, text] : snapshots) EXPECT_EQ(readAll(old), text);
}

TEST_F(PieceTree, ManyEditsKeepTheTreeShallow) {
  std::mt19937_64 rng(7);
  uint64_t seed = 0;
  std::string model = originalText_;
  logNodePtr root = newLogNode(seed, logPiece{false, 0, int64_t(model.size())});
  // Typing at the end is the worst case for an unbalanced tree: every insert
  // lands on the right spine.
  for (int i = 0; i < 20000; ++i) {
    // Odd steps append at the end and even steps insert anywhere in [0, size], so about half the
    // inserts land inside a piece and split it.
    const int64_t at = i % 2 ? int64_t(model.size()) : int64_t(rng() % (model.size() + 1));
    root = edit(seed, root, model, at, at, "ab");
  }
  EXPECT_EQ(readAll(root), model);
  const int64_t n = pieces(root);
  EXPECT_GT(n, 20000);
  // About 2.5 log2(n) is typical for a treap; a chain would be n deep.
  EXPECT_LT(depth(root), 4 * int(std::log2(double(n))));
}

TEST_F(PieceTree, ReadEdgeCases) {
  char buf[8];
  auto empty = readLogTree(nullptr, file_.get(), add_.get(), buf, sizeof buf, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);

  uint64_t seed = 0;
  logNodePtr root = newLogNode(seed, logPiece{false, 0, 10});
  // A zero-byte read returns 0 even at offset -5, while offset -1 with room to read fails just
  // below.
  auto none = readLogTree(root, file_.get(), add_.get(), buf, 0, -5);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);

  auto negative = readLogTree(root, file_.get(), add_.get(), buf, sizeof buf, -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().message(), "negative log offset");

  // The piece covers original bytes 0..9, "0123456789". Reading 8 bytes at offset 6 stops at the
  // tree's end and returns 4.
  auto tail = readLogTree(root, file_.get(), add_.get(), buf, sizeof buf, 6);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(std::string(buf, *tail), "6789");
}

TEST_F(PieceTree, SplitAtTheEndsDrawsNoPriority) {
  uint64_t seed = 0;
  logNodePtr root = newLogNode(seed, logPiece{false, 0, 10});
  const uint64_t before = seed;
  // A cut at either end of the tree needs no new node, so the whole tree goes to one side, the
  // other side is null and the seed stays unchanged.
  auto [a, b] = splitLog(seed, root, 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(logLength(b), 10);
  auto [c, d] = splitLog(seed, root, 10);
  EXPECT_EQ(logLength(c), 10);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(seed, before);
}

TEST_F(PieceTree, SplitInsideAPieceMakesTwoPiecesAndDrawsTwice) {
  uint64_t seed = 0;
  // The piece covers original bytes 4..13. A cut at 3 yields 4..6 and 7..13, each a new node with
  // its own priority, hence two draws.
  logNodePtr root = newLogNode(seed, logPiece{false, 4, 10});
  uint64_t expect = seed;
  nextLogPriority(expect);
  nextLogPriority(expect);
  auto [a, b] = splitLog(seed, root, 3);
  EXPECT_EQ(seed, expect);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->piece.length, 3);
  EXPECT_EQ(b->piece.length, 7);
  // The right half starts 3 bytes later in the same file, at 4 + 3 = 7.
  EXPECT_EQ(b->piece.offset - a->piece.offset, 3);
  EXPECT_EQ(root->length, 10);  // the old tree is untouched
}

TEST_F(PieceTree, MergeKeepsTheHigherPriorityOnTopAndTheLeftOnTies) {
  auto node = [](int64_t off, uint64_t prio) {
    auto n = std::make_shared<logNode>();
    n->piece = logPiece{false, off, 1};
    n->length = 1;
    n->priority = prio;
    return logNodePtr(n);
  };
  logNodePtr low = node(0, 1), high = node(1, 9);
  // The node with priority 9 becomes the root whichever side it is passed on, so offset 1 comes
  // back both times; with equal priorities the left one stays on top.
  EXPECT_EQ(mergeLog(low, high)->piece.offset, 1);
  EXPECT_EQ(mergeLog(high, low)->piece.offset, 1);
  logNodePtr tieL = node(2, 5), tieR = node(3, 5);
  EXPECT_EQ(mergeLog(tieL, tieR)->piece.offset, 2);
  EXPECT_EQ(mergeLog(nullptr, tieR), tieR);
  EXPECT_EQ(mergeLog(tieL, nullptr), tieL);
}

TEST_F(PieceTree, InsertionAndDeletionShapes) {
  uint64_t seed = 0;
  std::string model = originalText_;
  logNodePtr root = newLogNode(seed, logPiece{false, 0, int64_t(model.size())});
  // Inserting "XYZ" at 5 splits the single original piece into bytes 0..4 and 5..end around the
  // new add-file piece, giving 3 pieces.
  logNodePtr ins = edit(seed, root, model, 5, 5, "XYZ");
  EXPECT_EQ(readAll(ins), model);
  EXPECT_EQ(pieces(ins), 3);
  const uint64_t before = seed;
  // The first piece covers bytes 0..4, and the cut at 2 falls inside it, so new nodes draw
  // priorities. Passing nullptr makes this a pure deletion.
  logNodePtr del = replaceLogRange(seed, ins, 2, 4, nullptr);
  EXPECT_EQ(logLength(del), logLength(ins) - 2);
  EXPECT_NE(seed, before);  // the cut at 2 falls inside a piece
  std::string want = model;
  want.erase(2, 2);
  EXPECT_EQ(readAll(del), want);
  EXPECT_EQ(readAll(ins), model);  // previous root still yields previous content
}

TEST_F(PieceTree, ClosedAddFileAndShortOriginalFail) {
  uint64_t seed = 0;
  std::string model = originalText_;
  logNodePtr root = newLogNode(seed, logPiece{false, 0, int64_t(model.size())});
  root = edit(seed, root, model, 0, 0, "added");
  char buf[64];
  ASSERT_TRUE(add_->Close().ok());
  auto closed = readLogTree(root, file_.get(), add_.get(), buf, sizeof buf, 0);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "log backing store is closed");
  auto absent = readLogTree(root, file_.get(), nullptr, buf, sizeof buf, 0);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), "log backing store is closed");

  // Another program truncated the log under a piece that covers all of it.
  logNodePtr whole = newLogNode(seed, logPiece{false, 0, int64_t(originalText_.size())});
  // The original shrinks to 5 bytes while the piece still claims all 57, so the read runs out of
  // file. nullptr for the add file is enough because no piece points into it.
  fs::resize_file(original_, 5);
  auto shortRead = readLogTree(whole, file_.get(), nullptr, buf, sizeof buf, 0);
  ASSERT_FALSE(shortRead.ok());
  EXPECT_EQ(shortRead.error().message(), "unexpected EOF");
}

}  // namespace
}  // namespace tavlo::testing
