#include <algorithm>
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

// How often the last step of a save in place looks again for bytes that a
// writer appended meanwhile before it gives up chasing them and moves.
constexpr int kTailRounds = 8;

// What a save works on, taken under the entry lock when it starts. The tree
// is immutable and edits are refused while the save runs, so the worker reads
// it without a lock.
struct saveSnapshot {
  std::string source;  // the log's path when the save started
  std::string destination;
  bool inPlace = false;  // destination == source
  logNodePtr root;
  LogFilePtr file;
  LogFilePtr add;
  FileAttrs identity;
  logSnapshot bytes;  // what the pieces refer to in file
};

// The temporary file of a save, open until the last step, and how far the
// source's own bytes have been copied into it (a save in place carries bytes
// appended after the snapshot over to the new file).
struct tempSave {
  LogFilePtr file;
  std::string path;
  int64_t end = 0;
};

Error changedOutside() {
  return Error("log changed outside the editor; original was not overwritten");
}

// Verifies that the bytes the pieces refer to are still in place and returns
// where the source now ends. In place, the path must still name the log's
// file, because the move replaces whatever the path names; a copy elsewhere
// needs only the bytes, which the open file keeps reading after another
// program gave the path to a new file (rotation).
Result<int64_t> checkLogSource(const saveSnapshot& s) {
  Result<FileAttrs> st = s.inPlace ? statLogPath(s.source) : s.file->Stat();
  if (!st) return st.error();
  if (s.inPlace && !st->SameFile(s.identity)) return changedOutside();
  Result<bool> intact = logSnapshotIntact(*s.file, *st, s.bytes);
  if (!intact) return intact.error();
  if (!*intact) return changedOutside();
  return st->size;
}

// Copies [from, to) of src to out's position, one buffer at a time.
Error copyLogBytes(const std::stop_token& token, const LogFile& src, LogFile& out, int64_t from, int64_t to,
                   std::vector<char>& buf, std::atomic<int64_t>* written) {
  while (from < to) {
    if (token.stop_requested()) return canceled();
    const size_t want = size_t(std::min(to - from, kCopyBuffer));
    Result<size_t> got = src.CopyTo(out, want, from, buf.data(), buf.size());
    if (!got) return got.error();
    if (*got < want) return Error("unexpected EOF");
    if (written) written->fetch_add(int64_t(want), std::memory_order_relaxed);
    from += int64_t(want);
  }
  return {};
}

Error streamLogPieces(const std::stop_token& token, const logNodePtr& root, const LogFile* file, const LogFile* add,
                      LogFile& out, std::vector<char>& buf, std::atomic<int64_t>& written) {
  Error err;
  forEachLogPiece(root, [&](const logPiece& p) {
    const LogFile* src = p.add ? add : file;
    if (!src) {
      err = Error("log backing store is closed");
      return false;
    }
    err = copyLogBytes(token, *src, out, p.offset, p.offset + p.length, buf, &written);
    return !err;
  });
  return err;
}

// Writes the content (and, in place, the bytes appended to the source since
// the snapshot) to a new temporary file beside the destination, flushes it
// and verifies the source again. On success the file stays on disk and open;
// on failure nothing is left.
Result<tempSave> saveLogPieces(const std::stop_token& token, const saveSnapshot& s, std::atomic<int64_t>& written) {
  Result<int64_t> end = checkLogSource(s);
  if (!end) return end.error();
  const std::string folder = path::Dir(s.destination);
  fsx::RemoveStaleTemps(folder, kSavePrefix);
  Result<std::pair<LogFilePtr, std::string>> created =
      createTempLogFile(folder, std::string(kSavePrefix) + std::to_string(currentProcessId()) + "-");
  if (!created) return created.error();
  tempSave tmp{created->first, created->second, *end};
  auto fail = [&](Error e) -> Result<tempSave> {
    tmp.file->Close();
    removeLogFile(tmp.path);
    return e;
  };

  if (Error e = tmp.file->Chmod(s.identity.mode & 0777)) return fail(e);
  std::vector<char> buf(kCopyBuffer);
  if (Error e = streamLogPieces(token, s.root, s.file.get(), s.add.get(), *tmp.file, buf, written)) return fail(e);
  // The progress counts the content only; the appended bytes come on top.
  if (s.inPlace) {
    if (Error e = copyLogBytes(token, *s.file, *tmp.file, s.bytes.size, tmp.end, buf, nullptr)) return fail(e);
  }
  if (Error e = tmp.file->Sync()) return fail(e);
  if (token.stop_requested()) return fail(canceled());
  if (Result<int64_t> again = checkLogSource(s); !again) return fail(again.error());
  if (!s.inPlace) {
    bool notExist = false;
    Result<FileAttrs> st = statLogPath(s.destination, &notExist);
    if (st && st->SameFile(s.identity)) return fail(Error("destination aliases original log"));
    if (!st && !notExist) return fail(st.error());
  }
  return tmp;
}

// Ends a save: verifies the source once more under the entry lock, brings
// over what was appended to it meanwhile (in place), moves the temporary file
// over the destination and switches the handle to it.
Error finishSave(logEntry& e, logSave& job, const std::stop_token& token, const saveSnapshot& s, tempSave& tmp,
                 bool& moved) {
  std::lock_guard lock(e.mu);
  Error err;
  if (token.stop_requested()) err = canceled();
  // A writer may append again between the last look and the move; the
  // rounds narrow that window, which no save by renaming can close.
  bool grew = false;
  std::vector<char> buf;
  for (int round = 0; !err && round < kTailRounds; ++round) {
    Result<int64_t> end = checkLogSource(s);
    if (!end) {
      err = end.error();
      break;
    }
    if (!s.inPlace || *end <= tmp.end) break;
    if (buf.empty()) buf.resize(size_t(kCopyBuffer));
    err = copyLogBytes(token, *s.file, *tmp.file, tmp.end, *end, buf, nullptr);
    tmp.end = *end;
    grew = true;
  }
  if (!err && grew) err = tmp.file->Sync();
  if (!err) err = tmp.file->Close();
  LogFilePtr saved;
  FileAttrs attrs;
  if (!err) {
    Result<LogFilePtr> opened = openLogFile(tmp.path);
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
  if (!err && s.inPlace) {
    sourceClosed = true;
    err = s.file->Close();
  }
  if (!err) err = replaceLogFile(tmp.path, s.destination);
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
  // The saved content may hold a NUL among its first bytes where the old
  // file did not, or no longer hold one; a failed read keeps the old flag.
  if (Result<bool> binary = logLooksBinary(*saved, attrs.size)) e.info.Binary = *binary;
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
  tempSave tmp;
  bool moved = false;
  Result<tempSave> written = saveLogPieces(token, s, job->written);
  if (!written) {
    err = written.error();
  } else {
    tmp = std::move(*written);
    err = finishSave(*e, *job, token, s, tmp, moved);
  }
  if (tmp.file) tmp.file->Close();  // after a successful close, harmless
  if (!tmp.path.empty() && !moved) removeLogFile(tmp.path);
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
  Result<std::string> dest = path::Abs(destination.empty() ? std::string_view(e.info.Path) : destination);
  if (!dest) return dest.error();
  const bool inPlace = *dest == e.info.Path;
  if (e.conflict) {
    // A copy elsewhere needs only the bytes the pieces refer to, which the
    // open file still reads after the path was given to a new file; in place
    // the save would replace that new file.
    if (inPlace || !e.piecesIntact()) return Error("log changed outside the editor; reopen it before saving");
  }
  // An unedited handle follows the file, so its snapshot is only as old as
  // the refresh above; the copy is judged against the file as it is now.
  if (!e.edited() && !inPlace) {
    if (Error err = e.takeSnapshot()) return err;
  }

  saveSnapshot s{e.info.Path, *dest, inPlace, e.root, e.file, e.add, e.identity, e.snapshot()};
  auto job = std::make_shared<logSave>();
  job->id = drawNumber();  // store lock inside the entry lock: the allowed nesting
  job->total = logLength(s.root);
  e.saving = job;

  if (inPlace && !e.info.Dirty) {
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
