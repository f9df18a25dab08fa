/*
 * Formats one line per record under the handler's lock; the record logger stamps the time and
 * drops any write error.
 */
#include "logger/logger.h"

namespace tavlo::logger {

Error PlainHandler::Handle(const Record& r) {
  std::lock_guard lock(mu_);
  std::string line = fmt::format("[{}] [{}] {}\n", FormatTime(r.Time), Tag(r.Level), r.Message);
  return w_->Write(line);
}

void RecordLogger::Log(Level level, std::string message) {
  (void)h_->Handle(Record{Now(), level, std::move(message)});
}

}  // namespace tavlo::logger
