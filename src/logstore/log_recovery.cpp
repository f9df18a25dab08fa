// A handle's unsaved edits taken out for the recovery journal, and put back
// into a fresh handle after a restart. Putting them back replays them through
// Replace, right to left over the file's bytes, so that the line index, the
// marks and the undo history all follow the one path every edit takes.
#include <vector>

#include "logstore/log_entry.h"
#include "logstore/log_probe.h"
#include "logstore/log_store.h"

namespace tavlo {

namespace {

// One replacement of the file's bytes [start, end) by text.
struct replay {
  int64_t start = 0;
  int64_t end = 0;
  std::string text;
};

// The replacements that turn [0, size) of the file into the runs, left to
// right; none when a run reaches outside the file or goes backwards, which no
// edit makes.
std::optional<std::vector<replay>> replaysOf(const std::vector<LogEditRun>& runs, int64_t size) {
  std::vector<replay> out;
  int64_t at = 0;  // the file's bytes before this are dealt with
  auto pending = [&]() -> replay& {
    if (out.empty() || out.back().end != at) out.push_back(replay{at, at, ""});
    return out.back();
  };
  for (const LogEditRun& run : runs) {
    if (run.Inserted) {
      if (int64_t(run.Text.size()) != run.Length) return std::nullopt;
      pending().text += run.Text;
      continue;
    }
    if (run.Offset < at || run.Length <= 0 || run.Offset + run.Length > size) return std::nullopt;
    if (run.Offset > at) {
      replay& r = pending();
      r.end = run.Offset;
      at = run.Offset;
    }
    at += run.Length;
  }
  if (at < size) {
    replay& r = pending();
    r.end = size;
  }
  return out;
}

}  // namespace

Result<std::optional<LogEdits>> LogStore::Edits(uint64_t handle) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::lock_guard lock(e.mu);
  if (!e.file) return Error("log handle is closed");
  if (!e.info.Dirty || !e.add) return std::optional<LogEdits>();
  LogEdits out;
  out.Path = e.info.Path;
  out.Device = e.identity.dev;
  out.Inode = e.identity.ino;
  out.Size = e.snapshotSize;
  out.ModifiedNS = e.snapshotNS;
  out.Tail = e.snapshotTail;
  Result<uint64_t> head = logHeadHash(*e.file, e.snapshotSize);
  if (!head) return head.error();
  out.Head = *head;
  // Text typed in one go lies in pieces that follow each other in the add
  // file too: they become one run, read at once, so that a kept log costs a
  // read per run of typing rather than one per key.
  forEachLogPiece(e.root, [&](const logPiece& piece) {
    LogEditRun* last = out.Runs.empty() ? nullptr : &out.Runs.back();
    if (piece.add && last && last->Inserted && last->Offset + last->Length == piece.offset) {
      last->Length += piece.length;
    } else {
      out.Runs.push_back(LogEditRun{piece.add, piece.offset, piece.length, ""});
    }
    return true;
  });
  for (LogEditRun& run : out.Runs) {
    if (!run.Inserted) continue;
    run.Text.resize(size_t(run.Length));
    Result<size_t> got = e.add->ReadAt(run.Text.data(), run.Text.size(), run.Offset);
    if (!got) return got.error();
    if (*got != run.Text.size()) return Error("inserted text is cut short");
    run.Offset = 0;
  }
  return std::optional<LogEdits>(std::move(out));
}

Result<LogInfo> LogStore::ApplyEdits(uint64_t handle, const LogEdits& edits) {
  const Error changed("the log changed since its edits were kept");
  {
    Result<std::shared_ptr<logEntry>> found = entry(handle);
    if (!found) return found.error();
    logEntry& e = **found;
    std::lock_guard lock(e.mu);
    if (Result<LogInfo> st = e.refresh(); !st) return st.error();
    if (!e.file) return Error("log handle is closed");
    if (e.edited()) return Error("the log has edits of its own");
    if (e.identity.dev != edits.Device || e.identity.ino != edits.Inode) return changed;
    if (e.info.Size < edits.Size || (e.info.Size == edits.Size && e.info.ModifiedNS != edits.ModifiedNS)) {
      return changed;
    }
    Result<uint64_t> head = logHeadHash(*e.file, edits.Size);
    Result<uint64_t> tail = logTailHash(*e.file, edits.Size);
    if (!head || !tail) return head ? tail.error() : head.error();
    if (*head != edits.Head || *tail != edits.Tail) return changed;
  }
  std::optional<std::vector<replay>> replays = replaysOf(edits.Runs, edits.Size);
  if (!replays) return Error("the kept edits are damaged");
  Result<LogInfo> info = Stat(handle);
  // Right to left: each replacement leaves the offsets of those before it as they were.
  size_t applied = 0;
  for (auto it = replays->rbegin(); it != replays->rend(); ++it) {
    info = Replace(handle, it->start, it->end, it->text);
    if (!info) break;
    ++applied;
  }
  if (info) return info;
  // All or nothing.
  for (; applied > 0; --applied) (void)Undo(handle);
  return info.error();
}

}  // namespace tavlo
