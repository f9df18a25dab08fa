// The log store: numbered handles on log files of any size, read in bounded
// slices, edited without touching the file, and followed while another
// program appends to, truncates or rotates them.
//
// How the pieces connect: `LogStore` maps handles to entries (log_entry.h).
// An entry holds the open log file, read only through positional reads
// (log_file.h), and the current content as a persistent piece tree
// (log_pieces.h) over that file and an append-only add file that receives
// inserted text. Every edit builds a new root and pushes it onto the entry's
// undo history; old roots stay valid snapshots, which is what undo, redo and
// background jobs (log_jobs.h) read. Reads, edits and saves first refresh the
// entry from the disk (`Stat`): an unedited log follows the file, an edited one
// lets growth be and turns any other outside change into a conflict
// (log_probe.h tells the two apart). Readers (log_read.cpp)
// never read more than a fixed bound per call, so neither time nor memory
// depends on the size of the log. Each entry also keeps a line index
// (log_lines.h), extended by a worker thread of its own and moved along by
// edits, that turns byte offsets into line numbers of the whole log.
//
// Lock order. There are three kinds of lock: the store's `mu` (the handle map
// and the number counter), each entry's `mu` (every field of the entry), and
// each job's `mu` (its result). They nest store → entry → job in rank, with
// one refinement: the store lock guards only short map and counter operations
// and nothing is ever locked while it is held, so an entry lock may be held
// around it (drawing a job number) but it is never held around an entry lock.
// An entry lock may be held around a job lock; a job lock is always innermost
// among the three. A LogFile's own lock (log_file.h) is taken only inside its
// calls and below all of them.
// Nobody waits for a job's completion while holding any lock, because a save
// worker takes the entry lock before it finishes (and the line index worker
// once per block).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "logstore/log_filter.h"
#include "logstore/log_lines.h"
#include "logstore/log_marks.h"
#include "logstore/log_records.h"
#include "logstore/log_time.h"

namespace tavlo {

struct logEntry;
struct logSave;

class LogStore {
 public:
  LogStore() = default;
  // Closes every handle still open (waiting for their save workers).
  ~LogStore();
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // Opens any regular file as a log and describes it; reads none of its
  // content but the first 64 KiB, which decide whether it is binary (shown,
  // never edited).
  Result<LogInfo> Open(std::string_view path);
  // Refreshes the handle from the disk, then describes it.
  Result<LogInfo> Stat(uint64_t handle);
  // Chooses the encoding the log is read and searched in (log_encoding.h):
  // "utf-8", "latin1", "windows-1252", "utf-16le" or "utf-16be". A change
  // raises the revision and drops the find and count jobs.
  Result<LogInfo> SetEncoding(uint64_t handle, std::string_view encoding);
  // Closing an unknown or closed handle is not an error.
  Error Close(uint64_t handle);
  Error CloseAll();

  // Up to 120 lines forward from offset (optionally from the start of the
  // line holding it).
  Result<LogChunk> Read(uint64_t handle, int64_t offset, bool align);
  // Up to 120 lines that end at offset.
  Result<LogChunk> ReadBefore(uint64_t handle, int64_t offset);
  // A 2 MiB window starting up to 512 KiB before offset, for the editor.
  Result<LogWindow> ReadWindow(uint64_t handle, int64_t offset);

  // Replaces bytes [start, end) of the current content by inserted.
  Result<LogInfo> Replace(uint64_t handle, int64_t start, int64_t end, std::string_view inserted);
  Result<LogInfo> Undo(uint64_t handle);
  Result<LogInfo> Redo(uint64_t handle);

  // The unsaved edits, for the recovery journal; nothing while the content
  // is the file's own.
  Result<std::optional<LogEdits>> Edits(uint64_t handle);
  // Makes a handle that has not been edited hold edits again, as edits of its
  // own that undo takes back one by one. Refused with "the log changed since
  // its edits were kept" unless the file is the one they were made on, with
  // the bytes they refer to in place (it may have grown since).
  Result<LogInfo> ApplyEdits(uint64_t handle, const LogEdits& edits);

  // Writes the content to destination (empty: the log's own path) on a
  // worker thread and returns the job number at once. In place, whatever
  // another program appended to the log since it was edited follows the
  // content; a copy elsewhere is the content alone.
  Result<uint64_t> StartSave(uint64_t handle, std::string_view destination);
  Result<LogSaveResult> PollSave(uint64_t handle, uint64_t id);
  // id 0 cancels whatever save the handle runs. Never fails.
  Error CancelSave(uint64_t handle, uint64_t id);

  // Searches the content for query (literal, ignoring letter case) on a
  // worker thread: forward for the first match that starts at or after
  // offset, or backward (previous) for the last one that starts before it.
  // At most one find per handle; a new one replaces the old.
  Result<uint64_t> StartFind(uint64_t handle, std::string_view query, int64_t offset, bool previous);
  Result<LogSearchResult> PollFind(uint64_t handle, uint64_t id);
  // id 0 cancels whatever find the handle runs. Never fails.
  Error CancelFind(uint64_t handle, uint64_t id);

  // Counts every match of query in the content as it is now, on a worker
  // thread, one 1 MiB block after another. At most one count per handle.
  Result<uint64_t> StartCount(uint64_t handle, std::string_view query);
  // The same two jobs with letter case respected (matchCase) or the query
  // taken as an RE2 expression matched line by line (regex). Polled and
  // cancelled like the plain ones; an invalid expression fails the start with
  // RE2's message. Logs in other encodings than UTF-8 take neither option.
  Result<uint64_t> StartFindPattern(uint64_t handle, std::string_view query, bool regex, bool matchCase, int64_t offset,
                                    bool previous);
  Result<uint64_t> StartCountPattern(uint64_t handle, std::string_view query, bool regex, bool matchCase);
  // Progress of a count; with offset >= 0 also how many matches start at or
  // before offset, once the count has passed it (0 otherwise).
  Result<LogCountResult> PollCount(uint64_t handle, uint64_t id, int64_t offset);
  // id 0 cancels whatever count the handle runs. Never fails.
  Error CancelCount(uint64_t handle, uint64_t id);

  // Where the matches of a count lie: `buckets` equal stretches of the bytes
  // the count covers, each with the matches counted in it so far.
  Result<LogCountMap> CountMap(uint64_t handle, uint64_t id, int64_t buckets);

  // The filter (log_filter.h): the lines on which a match of query starts,
  // found on a worker thread that then follows the log. At most one filter
  // per handle; a new one replaces the old. Polling refreshes the handle, so
  // a filter that has reached the end goes on over what the log gained, and
  // one whose content was edited or replaced starts over (a new generation).
  Result<uint64_t> StartFilter(uint64_t handle, std::string_view query, bool regex, bool matchCase);
  Result<LogFilterStatus> PollFilter(uint64_t handle, uint64_t id);
  // Up to count (at most 200) matching lines from the index-th on, among
  // those found so far.
  Result<LogFilterLines> FilterLines(uint64_t handle, uint64_t id, int64_t index, int64_t count);
  // The last matching line found so far that starts at or before offset.
  Result<LogFilterIndex> FilterIndex(uint64_t handle, uint64_t id, int64_t offset);
  // id 0 cancels whatever filter the handle runs. Never fails.
  Error CancelFilter(uint64_t handle, uint64_t id);

  // Marks (log_marks.h). ToggleMark removes the marks on the line that holds
  // offset, or marks its start when it has none; SetMarks replaces them all,
  // keeping those within the content.
  Result<LogMarks> Marks(uint64_t handle);
  Result<LogMarks> ToggleMark(uint64_t handle, int64_t offset);
  Result<LogMarks> SetMarks(uint64_t handle, const std::vector<int64_t>& offsets);

  // Line numbers from the handle's line index, which a worker builds in the
  // background (log_lines.h). The line holding offset (clamped to the size),
  // or not known while the index has not reached it.
  Result<LogLineAtResult> LineAt(uint64_t handle, int64_t offset);
  // The first byte of 1-based line `line`: 0 for line 1 and below, the start
  // of the last line for one past it, not known while the index has not
  // reached the line.
  Result<LogLineOffsetResult> OffsetOfLine(uint64_t handle, int64_t line);
  // The first line whose timestamp is at or after query (log_time.h), found
  // by a binary search over byte offsets in a bounded number of reads.
  // Fails with "not a time: %q" for a query that is none, and when the first
  // lines of the log start with no timestamp of a known format.
  Result<LogTimeOffset> OffsetOfTime(uint64_t handle, std::string_view query);

  // For the store's own job code: the entry of an open handle, or
  // "log handle is closed"; and the next handle or job number. Both take only
  // the store lock.
  Result<std::shared_ptr<logEntry>> entry(uint64_t handle);
  uint64_t drawNumber();

 private:
  Result<LogInfo> logHistory(uint64_t handle, int step);
  // The body of a find job: the match offset, or -1 when there is none.
  Result<int64_t> find(const std::stop_token& token, uint64_t handle, std::string_view query, int64_t offset,
                       bool previous, bool regex = false, bool matchCase = false);

  std::mutex mu_;
  uint64_t next_ = 0;  // the last number handed out
  std::unique_ptr<std::unordered_map<uint64_t, std::shared_ptr<logEntry>>> entries_;
};

}  // namespace tavlo
