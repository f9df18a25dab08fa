// Going to a time in a log whose lines begin with a timestamp.
//
// The stamp format is detected once per question from the first lines of the
// log (a small table of parsers, each over the start of a line). The search
// is a binary search over byte offsets of the content: each probe reads one
// bounded chunk, moves to the next line start and takes the stamps of the
// lines found there; lines without a stamp (stack traces, binary runs) are
// stepped over. A stretch without any stamp tells nothing about the order, so
// probes go on in the parts still unknown, and the number of reads is capped
// whatever the size of the log; once the unknown parts are small the last
// chunks are read in order to land on the exact line. Probes that contradict
// time order are reported, not smoothed over: the answer is then only the best
// candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tavlo {

// Answer of `OffsetOfTime`.
struct LogTimeOffset {
  int64_t Offset = 0;   // first byte of the first line at or after the time; the size when none is
  bool Found = false;   // a stamped line at or after the time exists
  std::string Format;   // the stamp format detected
  bool InOrder = true;  // no probe contradicted time order
};

json::Value ToJSON(const LogTimeOffset& v);

// A time as written: fields left at 0 were not written (no year in a syslog
// stamp, no date in a query such as "10:00").
struct logStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int64_t micros = 0;  // since midnight
  bool zoned = false;  // offsetSeconds applies
  int offsetSeconds = 0;
};

// The stamp at the start of line (of the named format); nothing when the
// line does not start with one. Exposed for tests.
std::optional<logStamp> parseLogStamp(std::string_view format, std::string_view line);
// A time as a person types it: any stamp format, or a shorter shape such as
// "10:00", "10:00:30", "2026-12-16 10:00", "2026-12-16" or "Dec 16 10:00".
std::optional<logStamp> parseTimeQuery(std::string_view query);

// Reads made by time searches so far in this process (tests bound them).
int64_t logTimeReads();

}  // namespace tavlo
