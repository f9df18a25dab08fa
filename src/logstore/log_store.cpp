#include "logstore/log_store.h"

#include <utility>
#include <vector>

#include "base/path.h"
#include "logstore/log_entry.h"

namespace tavlo {
namespace {

Error closedHandle() {
  return Error("log handle is closed");
}

// Steps shared by Close and CloseAll once the entry is out of the map: stop
// its jobs, wait for the save worker and every find and count worker with no
// lock held (they take the entry lock once per block and before they finish),
// then release the files. A call that looked the entry up just before it left
// the map may still start a job while we wait; such a job is cancelled and
// waited for too, so that no worker outlives the close. Once the files are
// closed under the lock, no new job can start: every start checks `file`.
Error closeEntry(logEntry& e) {
  stopLogLines(e);
  std::shared_ptr<logSave> waited;
  for (;;) {
    std::shared_ptr<logSave> save;
    std::vector<std::shared_ptr<completionSignal>> workers;
    {
      std::lock_guard lock(e.mu);
      if (e.search) e.search->cancel.request_stop();
      if (e.count) e.count->cancel.request_stop();
      if (e.filter) e.filter->cancel.request_stop();
      if (e.saving && e.saving != waited) {
        e.saving->cancel.request_stop();
        save = e.saving;
      }
      // Workers no longer registered were cancelled when they were dropped.
      workers.swap(e.workers);
      if (!save && workers.empty()) {
        std::vector<Error> errs;
        if (e.file) {
          errs.push_back(e.file->Close());
          e.file = nullptr;
        }
        if (e.add) {
          errs.push_back(e.add->Close());
          errs.push_back(removeLogFile(e.addPath));
          e.add = nullptr;
        }
        return Join(errs);
      }
    }
    if (save) {
      save->finished.Wait();
      waited = save;
    }
    for (const auto& w : workers) w->Wait();
  }
}

}  // namespace

void logEntry::resetContent(int64_t size) {
  root = size > 0 ? newLogNode(logPiece{false, 0, size}) : nullptr;
  saved = root;
  history.assign(1, root);
  historyAt = 0;
  keepLogLines(*this);
}

void logEntry::invalidateLogJobs() {
  if (search) {
    search->cancel.request_stop();
    search = nullptr;
  }
  if (count) {
    count->cancel.request_stop();
    count = nullptr;
  }
}

void logEntry::cancelLogJobs() {
  if (search) search->cancel.request_stop();
  if (count) count->cancel.request_stop();
}

Error logEntry::takeSnapshot() {
  Result<uint64_t> tail = logTailHash(*file, info.Size);
  if (!tail) return tail.error();
  snapshotSize = info.Size;
  snapshotNS = info.ModifiedNS;
  snapshotTail = *tail;
  intactSize = -1;
  return {};
}

bool logEntry::piecesIntact() {
  if (!conflict) return true;
  if (!file) return false;
  Result<FileAttrs> st = file->Stat();
  if (!st) return false;
  Result<bool> intact = snapshotIntact(*st);
  return intact && *intact;
}

Result<bool> logEntry::snapshotIntact(const FileAttrs& attrs) {
  if (attrs.size == intactSize && attrs.modifiedNS == intactNS) return true;
  Result<bool> intact = logSnapshotIntact(*file, attrs, snapshot());
  if (intact && *intact) {
    intactSize = attrs.size;
    intactNS = attrs.modifiedNS;
  }
  return intact;
}

bool logSaveActive(logEntry& e) {
  if (!e.saving) return false;
  std::lock_guard lock(e.saving->mu);
  return !e.saving->result.Done;
}

Result<LogInfo> logEntry::refresh() {
  if (!file) return closedHandle();
  Result<FileAttrs> st = statLogPath(info.Path);
  if (!st) return st.error();
  if (!st->regular) return Error("log is not a regular file");
  FileAttrs attrs = *st;
  const bool same = attrs.SameFile(identity);

  if (edited()) {
    // An edited handle never reloads: its pieces refer to the file as it was.
    // A program appending to the log leaves those bytes alone, so growth is
    // let be (a save in place carries the new bytes over); a truncation,
    // rewrite or replacement marks the conflict that blocks editing and
    // saving in place.
    if (conflict) return info;
    if (!same) {
      conflict = true;
      return info;
    }
    Result<bool> intact = snapshotIntact(attrs);
    if (!intact) return intact.error();
    if (!*intact) conflict = true;
    return info;
  }

  const int64_t before = info.Size;
  bool changed = false;
  if (same) {
    // Growth alone keeps earlier offsets valid: the new bytes just appear.
    if (attrs.size < info.Size || (attrs.size == info.Size && attrs.modifiedNS != info.ModifiedNS)) {
      changed = true;
      info.Revision++;
      info.Change = attrs.size < info.Size ? "truncated" : "rewritten";
      info.ChangeRevision = info.Revision;
      cancelLogJobs();
    }
  } else {
    // Replaced under the same name, as log rotation does: follow the name.
    cancelLogJobs();
    Result<LogFilePtr> opened = openLogFile(info.Path);
    if (!opened) return opened.error();
    LogFilePtr next = *opened;
    Result<FileAttrs> nst = next->Stat();
    if (!nst) {
      next->Close();
      return nst.error();
    }
    if (!nst->regular) {
      next->Close();
      return Error("log is not a regular file");
    }
    // A running save copies from the old file, which is still the content it
    // writes: it keeps the file open until it ends, and the last reference
    // closes it then.
    if (!logSaveActive(*this)) {
      if (Error e = file->Close()) {
        next->Close();
        return e;
      }
    }
    file = std::move(next);
    attrs = *nst;
    identity = attrs;
    info.Revision++;
    info.Change = "rotated";
    info.ChangeRevision = info.Revision;
    changed = true;
  }
  // The first bytes decide whether the log is shown read-only; they are new
  // after a change, and growth may still be filling them.
  if (changed || (before < kLogBinaryProbe && attrs.size > before)) {
    // A failed read leaves the flag as it was: the readers meet the same
    // failure and report it.
    if (Result<bool> binary = logLooksBinary(*file, attrs.size)) info.Binary = *binary;
  }

  info.Size = snapshotSize = attrs.size;
  info.ModifiedNS = snapshotNS = attrs.modifiedNS;
  if (changed) {
    restartLogLines(*this);
    marks.clear();
  }
  if (changed || logLength(root) != attrs.size) resetContent(attrs.size);
  return info;
}

LogStore::~LogStore() {
  CloseAll();
}

Result<std::shared_ptr<logEntry>> LogStore::entry(uint64_t handle) {
  std::lock_guard lock(mu_);
  if (!entries_) return closedHandle();
  auto it = entries_->find(handle);
  if (it == entries_->end()) return closedHandle();
  return it->second;
}

uint64_t LogStore::drawNumber() {
  std::lock_guard lock(mu_);
  return ++next_;
}

Result<LogInfo> LogStore::Open(std::string_view p) {
  Result<std::string> abs = path::Abs(p);
  if (!abs) return abs.error();
  Result<LogFilePtr> opened = openLogFile(*abs);
  if (!opened) return opened.error();
  LogFilePtr file = *opened;
  Result<FileAttrs> st = file->Stat();
  if (!st) {
    file->Close();
    return st.error();
  }
  if (!st->regular) {
    file->Close();
    return Error("log is not a regular file");
  }
  Result<bool> binary = logLooksBinary(*file, st->size);
  if (!binary) {
    file->Close();
    return binary.error();
  }
  Result<logEncoding> encoding = logEncodingOfFile(*file, st->size);
  if (!encoding) {
    file->Close();
    return encoding.error();
  }

  auto e = std::make_shared<logEntry>();
  // Nobody else can reach the entry yet; the lock only keeps the rule that
  // entry fields are touched under it.
  std::lock_guard entryLock(e->mu);
  e->file = file;
  e->info.Path = *abs;
  e->info.Name = path::Base(*abs);
  e->info.Size = st->size;
  e->info.ModifiedNS = st->modifiedNS;
  e->info.Revision = 1;
  e->info.Binary = *binary;
  e->encoding = *encoding;
  e->info.Encoding = std::string(logEncodingName(*encoding));
  e->identity = *st;
  e->snapshotSize = st->size;
  e->snapshotNS = st->modifiedNS;
  e->resetContent(st->size);
  startLogLines(*e);

  std::lock_guard lock(mu_);
  e->info.Handle = ++next_;
  if (!entries_) entries_ = std::make_unique<std::unordered_map<uint64_t, std::shared_ptr<logEntry>>>();
  entries_->emplace(e->info.Handle, e);
  return e->info;
}

Result<LogInfo> LogStore::Stat(uint64_t handle) {
  Result<std::shared_ptr<logEntry>> e = entry(handle);
  if (!e) return e.error();
  std::lock_guard lock((*e)->mu);
  return (*e)->refresh();
}

Error LogStore::Close(uint64_t handle) {
  std::shared_ptr<logEntry> e;
  {
    std::lock_guard lock(mu_);
    if (!entries_) return {};
    auto it = entries_->find(handle);
    if (it == entries_->end()) return {};
    e = std::move(it->second);
    entries_->erase(it);
  }
  return closeEntry(*e);
}

Error LogStore::CloseAll() {
  std::unique_ptr<std::unordered_map<uint64_t, std::shared_ptr<logEntry>>> all;
  {
    std::lock_guard lock(mu_);
    all = std::move(entries_);
  }
  if (!all) return {};
  std::vector<Error> errs;
  for (auto& [handle, e] : *all) errs.push_back(closeEntry(*e));
  return Join(errs);
}

}  // namespace tavlo
