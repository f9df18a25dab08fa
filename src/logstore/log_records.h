// The log store's result records as the bridge hands them to the page. Field
// names follow the records' documented names; ToJSON gives each its exact JSON
// shape (every key present unless noted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tavlo {

// The description of an open log handle.
struct LogInfo {
  uint64_t Handle = 0;
  std::string Path;        // absolute
  std::string Name;        // last element of Path
  int64_t Size = 0;        // bytes of the current logical content
  int64_t ModifiedNS = 0;  // of the file, as last absorbed
  uint64_t Revision = 0;   // rises whenever earlier offsets may be stale
  bool Dirty = false;      // content is not the version last loaded or saved
  bool Binary = false;     // a NUL byte in the file's first 64 KiB: shown, never edited
  // The last outside change absorbed while the handle was unedited: "" when
  // none yet, else "rotated" (the path named another file), "truncated" (the
  // file got smaller) or "rewritten" (same size, another modification time);
  // ChangeRevision is the Revision it produced (0 when none).
  std::string Change;
  uint64_t ChangeRevision = 0;
  // How the page reads the bytes: "utf-8", "latin1", "windows-1252",
  // "utf-16le" or "utf-16be" (log_encoding.h). Offsets stay file bytes.
  std::string Encoding = "utf-8";
};

// A handle's unsaved edits as the recovery journal keeps them: the content
// as runs of the file's own bytes and of inserted text, and the file they
// apply to, told by its identity, the size and time it had when the handle
// was first edited, and hashes of its first and last 64 KiB then.
struct LogEditRun {
  bool Inserted = false;
  int64_t Offset = 0;  // of the file's bytes (when not Inserted)
  int64_t Length = 0;
  std::string Text;  // the inserted bytes (when Inserted)
  bool operator==(const LogEditRun&) const = default;
};

struct LogEdits {
  std::string Path;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNS = 0;
  uint64_t Head = 0;
  uint64_t Tail = 0;
  std::vector<LogEditRun> Runs;
};

struct LogLine {
  int64_t Offset = 0;  // first byte that Text shows
  int64_t Next = 0;    // just after the line's terminator (or what was consumed)
  std::string Text;    // without LF/CRLF, at most 16 KiB, each invalid byte as U+FFFD
  bool Truncated = false;
};

struct LogChunk {
  std::vector<LogLine> Lines;  // file order; encoded as [] when empty
  int64_t Next = 0;
  int64_t Size = 0;
  uint64_t Revision = 0;
};

struct LogWindow {
  int64_t Offset = 0;
  std::string Text;
  int64_t Size = 0;
  uint64_t Revision = 0;
  bool Editable = false;  // valid UTF-8 as read, not binary and no outside conflict
  // Bytes shown as U+FFFD, one each; the page counts every such U+FFFD as one
  // byte of the log, except those listed in LiteralFFFD.
  int64_t InvalidBytes = 0;
  // UTF-16 code-unit indexes in Text of the U+FFFD characters that the file
  // really holds (EF BF BD, three bytes each); filled only when InvalidBytes > 0.
  std::vector<int64_t> LiteralFFFD;
};

struct LogSaveResult {
  bool Done = false;
  int64_t Written = 0;
  int64_t Total = 0;
  std::string Error;            // "error" left out when empty
  std::optional<LogInfo> Info;  // "info" left out when absent
};

struct LogSearchResult {
  bool Done = false;
  int64_t Offset = -1;
  std::string Error;  // "error" left out when empty
};

struct LogCountResult {
  bool Done = false;
  int64_t Total = 0;
  int64_t Ordinal = 0;
  std::string Error;  // "error" left out when empty
};

struct LogCountMap {
  int64_t Size = 0;              // bytes the count covers
  int64_t Covered = 0;           // bytes counted so far, from the start
  std::vector<int64_t> Buckets;  // bucket i: matches in [i * Size / n, (i + 1) * Size / n)
};

json::Value ToJSON(const LogInfo& v);
json::Value ToJSON(const LogLine& v);
json::Value ToJSON(const LogChunk& v);
json::Value ToJSON(const LogWindow& v);
json::Value ToJSON(const LogSaveResult& v);
json::Value ToJSON(const LogSearchResult& v);
json::Value ToJSON(const LogCountResult& v);
json::Value ToJSON(const LogCountMap& v);

}  // namespace tavlo
