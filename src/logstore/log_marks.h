// Marks on the lines of a log handle: byte positions that the person chose to
// come back to. A mark is a position inside its line (first placed at the
// line's start), so the one rule that moves positions through an edit keeps
// it on its line: positions before the edit stay, those after it move by what
// the edit added or took, and those in removed text go to where the edit was.
// Undo and redo move them by the same records the line index keeps, which
// hold lengths, not the marks an edit swept away: the mark of a deleted line
// merges with the next line's and does not come back with the line. Growth
// leaves them; an outside rewrite of an unedited log drops them, since they
// described other content.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"

namespace tavlo {

inline constexpr size_t kMaxLogMarks = 10000;

// Answer of `Marks`, `ToggleMark` and `SetMarks`.
struct LogMarks {
  uint64_t Revision = 0;         // of the content the offsets point into
  std::vector<int64_t> Offsets;  // sorted, no repeats
};

json::Value ToJSON(const LogMarks& v);

struct logEntry;
struct logLineEdit;

// Moves the entry's marks through an edit. Expects the entry's mu.
void moveLogMarks(logEntry& e, const logLineEdit& ed);

}  // namespace tavlo
