#include <unistd.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/replace_file.h"
#include "logstore/log_entry.h"
#include "logstore/log_store.h"

namespace tavlo {
namespace {

// Temporary files are ".tavlo-log-save-<pid>-<random>": the process number
// lets the next save into the same folder recognise and remove what a save
// cut short by a kill or a crash left behind.
constexpr std::string_view kSavePrefix = ".tavlo-log-save-";
constexpr int64_t kCopyBuffer = 1048576;

Error canceled() {
  return Error("context canceled");
}

// What a save works on, taken under the entry lock when it starts. The tree
// is immutable and edits are refused while the save runs, so the worker reads
// it without a lock.
struct saveSnapshot {
  std::string source;  // the log's path when the save started
  std::string destination;
  logNodePtr root;
  LogFilePtr file;
  LogFilePtr add;
  FileAttrs identity;
  int64_t size = 0;
  int64_t modifiedNS = 0;
};

Error checkLogSource(const std::string& path, const FileAttrs& identity, int64_t size, int64_t modifiedNS) {
  Result<FileAttrs> st = statLogPath(path);
  if (!st) return st.error();
  if (!st->SameFile(identity) || st->size != size || st->modifiedNS != modifiedNS) {
    return Error("log changed outside the editor; original was not overwritten");
  }
  return {};
}

Error streamLogPieces(const std::stop_token& token, const logNodePtr& root, const LogFile* file, const LogFile* add,
                      LogFile& out, std::atomic<int64_t>& written) {
  std::vector<char> buf(kCopyBuffer);
  Error err;
  forEachLogPiece(root, [&](const logPiece& p) {
    const LogFile* src = p.add ? add : file;
    if (!src) {
      err = Error("log backing store is closed");
      return false;
    }
    for (int64_t done = 0; done < p.length;) {
      if (token.stop_requested()) {
        err = canceled();
        return false;
      }
      const size_t want = size_t(std::min(p.length - done, kCopyBuffer));
      Result<size_t> got = src->CopyTo(out, want, p.offset + done, buf.data(), buf.size());
      if (!got) {
        err = got.error();
        return false;
      }
      if (*got < want) {
        err = Error("unexpected EOF");
        return false;
      }
      written.fetch_add(int64_t(want), std::memory_order_relaxed);
      done += int64_t(want);
    }
    return true;
  });
  return err;
}

// Writes the content to a new temporary file beside the destination and
// verifies the source again afterwards. On success the file stays on disk,
// flushed and closed, and its path is returned; on failure nothing is left.
Result<std::string> saveLogPieces(const std::stop_token& token, const saveSnapshot& s, std::atomic<int64_t>& written) {
  if (Error e = checkLogSource(s.source, s.identity, s.size, s.modifiedNS)) return e;
  const std::string folder = path::Dir(s.destination);
  fsx::RemoveStaleTemps(folder, kSavePrefix);
  Result<std::pair<LogFilePtr, std::string>> created =
      createTempLogFile(folder, std::string(kSavePrefix) + std::to_string(getpid()) + "-");
  if (!created) return created.error();
  LogFile& tmp = *created->first;
  const std::string& tmpPath = created->second;
  auto fail = [&](Error e) -> Result<std::string> {
    tmp.Close();
    removeLogFile(tmpPath);
    return e;
  };

  if (Error e = tmp.Chmod(s.identity.mode & 0777)) return fail(e);
  if (Error e = streamLogPieces(token, s.root, s.file.get(), s.add.get(), tmp, written)) return fail(e);
  if (Error e = tmp.Sync()) return fail(e);
  if (Error e = tmp.Close()) return fail(e);
  if (token.stop_requested()) return fail(canceled());
  if (Error e = checkLogSource(s.source, s.identity, s.size, s.modifiedNS)) return fail(e);
  if (s.destination != s.source) {
    bool notExist = false;
    Result<FileAttrs> st = statLogPath(s.destination, &notExist);
    if (st && st->SameFile(s.identity)) return fail(Error("destination aliases original log"));
    if (!st && !notExist) return fail(st.error());
  }
  return tmpPath;
}

// Ends a save: verifies the source once more under the entry lock, moves the
// temporary file over the destination and switches the handle to it.
Error finishSave(logEntry& e, logSave& job, const std::stop_token& token, const saveSnapshot& s, const std::string& tmp,
                 bool& moved) {
  std::lock_guard lock(e.mu);
  Error err;
  if (token.stop_requested()) err = canceled();
  if (!err) err = checkLogSource(s.source, s.identity, s.size, s.modifiedNS);
  LogFilePtr saved;
  FileAttrs attrs;
  if (!err) {
    Result<LogFilePtr> opened = openLogFile(tmp);
    if (!opened) {
      err = opened.error();
    } else {
      saved = *opened;
      Result<FileAttrs> st = saved->Stat();
      if (!st)
        err = st.error();
      else
        attrs = *st;
    }
  }
  bool sourceClosed = false;
  if (!err && s.destination == s.source) {
    sourceClosed = true;
    err = s.file->Close();
  }
  if (!err) err = replaceLogFile(tmp, s.destination);
  if (err && sourceClosed) {
    Result<LogFilePtr> reopened = openLogFile(s.source);
    if (reopened) {
      e.file = *reopened;
    } else {
      err = Errorf("{}\nreopen original log: {}", err.message(), reopened.error().message());
    }
  }
  if (err) {
    if (saved) saved->Close();
    return err;
  }

  moved = true;
  LogFilePtr prevFile = std::move(e.file);
  LogFilePtr prevAdd = std::move(e.add);
  std::string prevAddPath = std::move(e.addPath);
  e.file = saved;
  e.add = nullptr;
  e.addPath.clear();
  e.identity = attrs;
  e.info.Path = s.destination;
  e.info.Name = path::Base(s.destination);
  e.info.Size = e.snapshotSize = attrs.size;
  e.info.ModifiedNS = e.snapshotNS = attrs.modifiedNS;
  e.resetContent(attrs.size);
  e.info.Dirty = false;
  e.info.Revision++;
  e.conflict = false;
  e.invalidateLogJobs();
  {
    std::lock_guard jobLock(job.mu);
    job.result.Info = e.info;
  }
  if (prevFile) prevFile->Close();
  if (prevAdd) {
    prevAdd->Close();
    removeLogFile(prevAddPath);
  }
  return {};
}

// The thread's own copies of the arguments keep the entry and the job alive.
void runSave(const std::shared_ptr<logEntry>& e, const std::shared_ptr<logSave>& job, const saveSnapshot& s) {
  std::stop_token token = job->cancel.get_token();
  Error err;
  std::string tmp;
  bool moved = false;
  Result<std::string> written = saveLogPieces(token, s, job->written);
  if (!written) {
    err = written.error();
  } else {
    tmp = *written;
    err = finishSave(*e, *job, token, s, tmp, moved);
  }
  if (!tmp.empty() && !moved) removeLogFile(tmp);
  {
    std::lock_guard lock(job->mu);
    job->result.Done = true;
    if (err) job->result.Error = err.message();
  }
  job->finished.Raise();
}

}  // namespace

Result<uint64_t> LogStore::StartSave(uint64_t handle, std::string_view destination) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logEntry> ep = *found;
  logEntry& e = *ep;
  std::unique_lock lock(e.mu);
  if (Result<LogInfo> st = e.refresh(); !st) return st.error();
  if (!e.file) return Error("log handle is closed");
  if (logSaveActive(e)) return Error("log save is already in progress");
  if (e.conflict) return Error("log changed outside the editor; reopen it before saving");
  Result<std::string> dest = path::Abs(destination.empty() ? std::string_view(e.info.Path) : destination);
  if (!dest) return dest.error();
  if (!path::EqualFold(path::Ext(*dest), ".log")) return Error("log destination must have .log extension");

  saveSnapshot s{e.info.Path, *dest, e.root, e.file, e.add, e.identity, e.snapshotSize, e.snapshotNS};
  auto job = std::make_shared<logSave>();
  job->id = drawNumber();  // store lock inside the entry lock: the allowed nesting
  job->total = logLength(s.root);
  e.saving = job;

  if (*dest == e.info.Path && !e.info.Dirty) {
    {
      std::lock_guard jobLock(job->mu);
      job->result.Done = true;
      job->result.Info = e.info;
    }
    job->finished.Raise();
    return job->id;
  }
  lock.unlock();
  std::thread(runSave, std::move(ep), job, std::move(s)).detach();
  return job->id;
}

Result<LogSaveResult> LogStore::PollSave(uint64_t handle, uint64_t id) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logSave> job;
  {
    std::lock_guard lock((*found)->mu);
    job = (*found)->saving;
  }
  if (!job || job->id != id) return Error("save is no longer active");
  LogSaveResult r;
  {
    std::lock_guard lock(job->mu);
    r = job->result;
  }
  r.Total = job->total;
  r.Written = job->written.load(std::memory_order_relaxed);
  return r;
}

Error LogStore::CancelSave(uint64_t handle, uint64_t id) {
  // Cancelling is idempotent and never fails, not even on a closed handle:
  // the page cancels on its way out and has nothing useful to do with an error.
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return {};
  std::lock_guard lock((*found)->mu);
  const std::shared_ptr<logSave>& job = (*found)->saving;
  if (job && (id == 0 || id == job->id)) job->cancel.request_stop();
  return {};
}

}  // namespace tavlo
