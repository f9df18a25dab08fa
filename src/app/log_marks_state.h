// The marks of logs, kept between runs per log path in marks.json beside
// settings.json: the most recently marked logs first, at most
// kMaxMarkedLogs of them. Losing the file loses nothing but convenience, so
// every read failure means "no marks".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tavlo::app {

inline constexpr size_t kMaxMarkedLogs = 200;

Result<std::string> LogMarksPath();
// The marks kept for the log at an absolute path; none when there are none.
std::vector<int64_t> LoadLogMarks(const std::string& logPath);
// Keeps offsets as the log's marks (none forgets the log).
Error SaveLogMarks(const std::string& logPath, const std::vector<int64_t>& offsets);

}  // namespace tavlo::app
