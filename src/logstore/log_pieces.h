// The persistent piece tree behind an edited log.
//
// The content of a log is the in-order concatenation of pieces, each a byte
// range of either the original log file or the handle's append-only add file.
// The tree is a treap keyed implicitly by byte position: a node's priority is
// drawn once from the owning entry's SplitMix64 generator, and the node of
// higher priority is always the parent, which keeps the expected depth
// logarithmic in the number of pieces whatever the edit pattern.
//
// Nodes never change after they are built. An edit builds new nodes along at
// most two search paths and shares every other subtree with the previous tree,
// so any old root stays a complete snapshot of the content at its time; the
// undo history and background jobs read such roots without any lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/error.h"
#include "logstore/log_file.h"

namespace tavlo {

struct logPiece {
  bool add = false;    // false: original log file; true: add file
  int64_t offset = 0;  // first byte of the range in that file
  int64_t length = 0;  // at least 1
};

struct logNode;
using logNodePtr = std::shared_ptr<const logNode>;

struct logNode {
  logPiece piece;
  logNodePtr left;
  logNodePtr right;
  int64_t length = 0;  // left + piece + right, fixed when the node is built
  uint64_t priority = 0;
};

// 0 for the empty tree.
inline int64_t logLength(const logNodePtr& n) {
  return n ? n->length : 0;
}

// Advances seed and returns the next SplitMix64 value.
uint64_t nextLogPriority(uint64_t& seed);

// A node with no children and the next priority of seed.
logNodePtr newLogNode(uint64_t& seed, const logPiece& piece);

// The node's piece and priority with new children; the length is recomputed.
logNodePtr logNodeCopy(const logNode& n, logNodePtr left, logNodePtr right);

// The content of left followed by that of right.
logNodePtr mergeLog(const logNodePtr& left, const logNodePtr& right);

// (first `at` bytes, the rest). Cutting inside a piece draws two priorities.
std::pair<logNodePtr, logNodePtr> splitLog(uint64_t& seed, const logNodePtr& root, int64_t at);

// The content of root with bytes [start, end) replaced by the single node
// `inserted` (none for a pure deletion). The caller validated the range.
logNodePtr replaceLogRange(uint64_t& seed, const logNodePtr& root, int64_t start, int64_t end,
                           const logNodePtr& inserted);

// Fills buf[0, n) with the logical bytes starting at offset. Returns the count
// placed: n when complete, less when the content ended first (not an error).
// One positional read per overlapping piece; nothing is cached.
Result<size_t> readLogTree(const logNodePtr& root, const LogFile* original, const LogFile* add, char* buf, size_t n,
                           int64_t offset);

// Calls fn(piece) for every piece in content order; stops early when fn
// returns false.
template <typename Fn>
bool forEachLogPiece(const logNodePtr& n, Fn&& fn) {
  if (!n) return true;
  if (!forEachLogPiece(n->left, fn)) return false;
  if (!fn(n->piece)) return false;
  return forEachLogPiece(n->right, fn);
}

}  // namespace tavlo
