// The state of one open log handle. Every field is read and written only with
// `mu` held; piece trees taken out of it may then be read without any lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "logstore/log_encoding.h"
#include "logstore/log_file.h"
#include "logstore/log_filter.h"
#include "logstore/log_jobs.h"
#include "logstore/log_lines.h"
#include "logstore/log_marks.h"
#include "logstore/log_pieces.h"
#include "logstore/log_probe.h"
#include "logstore/log_records.h"

namespace tavlo {

struct logEntry {
  std::mutex mu;
  LogFilePtr file;  // none once the handle is closed
  LogInfo info;
  FileAttrs identity;  // of the file behind `file` as last opened
  std::shared_ptr<logSearch> search;
  std::shared_ptr<logCount> count;
  // Unlike find and count, the filter outlives edits: it starts again by itself.
  std::shared_ptr<logFilter> filter;
  logNodePtr root;                  // current content
  logNodePtr saved;                 // the root whose content equals the file on disk
  std::vector<logNodePtr> history;  // undo history, oldest first
  size_t historyAt = 0;             // index of root in history
  uint64_t seed = 0;                // priority generator; never reset while open
  LogFilePtr add;                   // inserted text, from the first edit on
  std::string addPath;
  int64_t snapshotSize = 0;  // file size when the view of the disk was last exact
  int64_t snapshotNS = 0;    // and its modification time then
  // Hash of the last bytes before snapshotSize (log_probe.h), taken when the
  // handle is first edited and when an unedited one starts a save.
  uint64_t snapshotTail = 0;
  // The file's last size and time at which the snapshot's bytes were found
  // in place, so that a log that keeps growing is hashed once per change of
  // the file rather than on every refresh.
  int64_t intactSize = -1;
  int64_t intactNS = 0;
  std::vector<int64_t> marks;  // log_marks.h; sorted
  bool conflict = false;                     // the file was truncated, rewritten or replaced while edited
  logEncoding encoding = logEncoding::utf8;  // mirrored as info.Encoding
  std::shared_ptr<logSave> saving;
  // Completion signals of every find and count worker started on this handle
  // that may still run, registered or not: closing waits for them so that no
  // worker outlives the handle or the store.
  std::vector<std::shared_ptr<completionSignal>> workers;
  // Tests only: when set, every find and count worker started afterwards
  // calls it, with no lock held, before each block it reads, and so can be
  // held at a point where a cancel is sure to arrive before the job ends.
  std::function<void()> jobBlockGate;

  // Everything below expects mu to be held.
  logNodePtr newLogNode(const logPiece& piece) { return tavlo::newLogNode(seed, piece); }
  std::pair<logNodePtr, logNodePtr> splitLog(const logNodePtr& node, int64_t at) {
    return tavlo::splitLog(seed, node, at);
  }
  Result<size_t> readLogicalAt(char* buf, size_t n, int64_t offset) const {
    return readLogTree(root, file.get(), add.get(), buf, n, offset);
  }
  bool edited() const { return history.size() > 1 || info.Dirty || add != nullptr; }
  // Makes the file as it now is (info.Size, info.ModifiedNS) the snapshot
  // that pieces refer to.
  Error takeSnapshot();
  logSnapshot snapshot() const { return {snapshotSize, snapshotNS, snapshotTail}; }
  // Whether the file behind `file`, now with attributes attrs, still holds
  // the snapshot's bytes (log_probe.h).
  Result<bool> snapshotIntact(const FileAttrs& attrs);
  // Whether the pieces can still be read as they were: always without a
  // conflict; after one, when the open file (the path may name a new file
  // since a rotation) still holds the snapshot's bytes. Editing and copies
  // elsewhere go on then; only a save in place is refused.
  bool piecesIntact();
  // Content = the whole file of the given size as one piece; history restarts.
  void resetContent(int64_t size);
  // Cancels and unregisters the find and count jobs.
  void invalidateLogJobs();
  // Cancels the find and count jobs but leaves them registered, so their polls
  // still answer (after an outside change absorbed by a refresh).
  void cancelLogJobs();
  // The refresh from disk behind Stat.
  Result<LogInfo> refresh();

  // The line index and its worker (log_lines.h). Keep it the last member:
  // members are destroyed in reverse order, so the worker stops before
  // anything it reads goes away.
  logLineIndex lines;
};

// A save job exists and has not finished. Takes the job lock inside mu.
bool logSaveActive(logEntry& e);

}  // namespace tavlo
