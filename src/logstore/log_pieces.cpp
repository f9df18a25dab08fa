/*
 * Builds, cuts and reads the persistent piece treap. splitLog and mergeLog rebuild only the nodes
 * on the path they follow, through logNodeCopy or newLogNode, and share every other subtree.
 * replaceLogRange makes an edit out of two splits and up to two merges. readLogTree walks a root
 * in order to collect logical bytes. Every new node takes its priority from the caller's seed,
 * which is advanced in place.
 */
#include "logstore/log_pieces.h"

#include <algorithm>

namespace tavlo {

uint64_t nextLogPriority(uint64_t& seed) {
  seed += 0x9E3779B97F4A7C15ULL;
  uint64_t z = seed;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

logNodePtr newLogNode(uint64_t& seed, const logPiece& piece) {
  auto n = std::make_shared<logNode>();
  n->piece = piece;
  n->length = piece.length;
  n->priority = nextLogPriority(seed);
  return n;
}

logNodePtr logNodeCopy(const logNode& n, logNodePtr left, logNodePtr right) {
  auto c = std::make_shared<logNode>();
  c->piece = n.piece;
  c->priority = n.priority;
  c->length = logLength(left) + n.piece.length + logLength(right);
  c->left = std::move(left);
  c->right = std::move(right);
  return c;
}

logNodePtr mergeLog(const logNodePtr& left, const logNodePtr& right) {
  if (!left) return right;
  if (!right) return left;
  // The root of higher priority stays on top; on equal priorities the left root wins.
  if (left->priority < right->priority) {
    return logNodeCopy(*right, mergeLog(left, right->left), right->right);
  }
  return logNodeCopy(*left, left->left, mergeLog(left->right, right));
}

std::pair<logNodePtr, logNodePtr> splitLog(uint64_t& seed, const logNodePtr& node, int64_t at) {
  if (!node) return {nullptr, nullptr};
  const int64_t l = logLength(node->left);
  // A cut at or before the end of the left subtree leaves this node and its right child wholly in
  // the second part.
  if (at <= l) {
    auto [a, b] = splitLog(seed, node->left, at);
    return {std::move(a), logNodeCopy(*node, std::move(b), node->right)};
  }
  const int64_t e = l + node->piece.length;
  // Strictly inside this node's piece; for example l = 10, piece length 5 and at = 12 give d = 2,
  // so pieces of 2 and 3 bytes.
  if (at < e) {
    const int64_t d = at - l;
    const logPiece& p = node->piece;
    logNodePtr first = newLogNode(seed, logPiece{p.add, p.offset, d});
    logNodePtr second = newLogNode(seed, logPiece{p.add, p.offset + d, p.length - d});
    // The halves get fresh priorities, so they are merged back rather than kept in the old node's
    // place, which keeps the heap order.
    return {mergeLog(node->left, first), mergeLog(second, node->right)};
  }
  // The cut lies in the right subtree, measured from that subtree's own start.
  auto [a, b] = splitLog(seed, node->right, at - e);
  return {logNodeCopy(*node, node->left, std::move(a)), std::move(b)};
}

logNodePtr replaceLogRange(uint64_t& seed, const logNodePtr& root, int64_t start, int64_t end,
                           const logNodePtr& inserted) {
  auto [head, rest] = splitLog(seed, root, start);
  // rest begins at start, so the range end becomes end - start within it; the removed nodes are
  // still held by the old root.
  auto [removed, tail] = splitLog(seed, rest, end - start);
  (void)removed;
  return mergeLog(inserted ? mergeLog(head, inserted) : head, tail);
}

namespace {

struct treeReader {
  const LogFile* original;
  const LogFile* add;
  char* buf;
  int64_t offset;  // logical position of buf[0]
  int64_t n;
  int64_t placed = 0;

  Error walk(const logNode* node, int64_t base) {
    if (!node || placed == n) return {};
    // Skips any subtree whose bytes [base, base + length) miss the requested range.
    if (base + node->length <= offset || base >= offset + n) return {};
    if (Error e = walk(node->left.get(), base)) return e;
    if (placed == n) return {};
    const int64_t p = base + logLength(node->left);
    const int64_t from = std::max(offset, p);
    const int64_t to = std::min(p + node->piece.length, offset + n);
    if (from < to) {
      const LogFile* f = node->piece.add ? add : original;
      if (!f) return Error("log backing store is closed");
      const size_t want = size_t(to - from);
      // The piece's logical start p maps to piece.offset in its file, so reading begins from - p
      // bytes into the piece.
      Result<size_t> got = f->ReadAt(buf + placed, want, node->piece.offset + (from - p));
      if (!got) return got.error();
      if (*got < want) return Error("unexpected EOF");
      placed += int64_t(want);
    }
    return walk(node->right.get(), p + node->piece.length);
  }
};

}  // namespace

Result<size_t> readLogTree(const logNodePtr& root, const LogFile* original, const LogFile* add, char* buf, size_t n,
                           int64_t offset) {
  if (n == 0) return size_t(0);
  if (offset < 0) return Error("negative log offset");
  // Reading at or past the end returns 0 bytes, not an error.
  if (offset >= logLength(root)) return size_t(0);
  treeReader r{original, add, buf, offset, int64_t(n)};
  if (Error e = r.walk(root.get(), 0)) return e;
  return size_t(r.placed);
}

}  // namespace tavlo
