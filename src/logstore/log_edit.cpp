#include <utility>

#include "base/utf8.h"
#include "logstore/log_entry.h"
#include "logstore/log_store.h"

namespace tavlo {
namespace {

constexpr std::string_view kAddFilePrefix = "tavlo-log-edit-";

// Points the entry at a new root and records what every edit, undo and redo
// changes in the description.
void takeRoot(logEntry& e, logNodePtr root) {
  e.root = std::move(root);
  e.info.Size = logLength(e.root);
  e.info.Dirty = e.root != e.saved;
  e.info.Revision++;
  e.invalidateLogJobs();
}

}  // namespace

Result<LogInfo> LogStore::Replace(uint64_t handle, int64_t start, int64_t end, std::string_view inserted) {
  if (!utf8::Valid(inserted)) return Error("inserted text is not valid UTF-8");
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  // One lock for the refresh and the edit: nothing can slip in between the
  // conflict test and the change.
  std::lock_guard lock(e.mu);
  if (Result<LogInfo> st = e.refresh(); !st) return st.error();

  if (!e.file) return Error("log handle is closed");
  if (logSaveActive(e)) return Error("log save is in progress");
  if (e.info.Binary) return Error("binary file is read-only");
  // Inserted text is UTF-8; the bytes of another encoding would be broken.
  if (e.encoding != logEncoding::utf8) return Error("only UTF-8 logs can be edited");
  if (!e.piecesIntact()) return Error("log changed outside the editor");
  if (start < 0 || end < start || end > e.info.Size) return Error("invalid log edit range");
  if (start == end && inserted.empty()) return e.info;

  if (!e.add) {
    // From here on the handle is edited: the refresh compares the disk with
    // this moment instead of following the file.
    if (Error err = e.takeSnapshot()) return err;
    Result<std::pair<LogFilePtr, std::string>> created = createTempLogFile(tempDirectory(), kAddFilePrefix);
    if (!created) return created.error();
    e.add = created->first;
    e.addPath = created->second;
  }

  logNodePtr node;
  if (!inserted.empty()) {
    Result<int64_t> pos = e.add->Append(inserted);
    if (!pos) return pos.error();
    node = e.newLogNode(logPiece{true, *pos, int64_t(inserted.size())});
  }
  logNodePtr root = replaceLogRange(e.seed, e.root, start, end, node);
  editLogLines(e, start, end, inserted, root);

  e.history.resize(e.historyAt + 1);
  e.history.push_back(root);
  e.historyAt++;
  takeRoot(e, std::move(root));
  return e.info;
}

Result<LogInfo> LogStore::logHistory(uint64_t handle, int step) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::lock_guard lock(e.mu);
  if (!e.file) return Error("log handle is closed");
  if (logSaveActive(e)) return Error("log save is in progress");
  const int64_t target = int64_t(e.historyAt) + step;
  if (target >= 0 && target < int64_t(e.history.size())) {
    stepLogLines(e, step, e.history[size_t(target)]);
    e.historyAt = size_t(target);
    takeRoot(e, e.history[e.historyAt]);
  }
  return e.info;
}

Result<LogInfo> LogStore::Undo(uint64_t handle) {
  return logHistory(handle, -1);
}
Result<LogInfo> LogStore::Redo(uint64_t handle) {
  return logHistory(handle, +1);
}

}  // namespace tavlo
