#include <time.h>

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "logger/append_file.h"
#include "logger/logger.h"

namespace tavlo::logger {

namespace fs = std::filesystem;

namespace {

// Last modification time as a wall-clock time; false when it cannot be read.
bool modTime(const std::string& file, TimePoint& out) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(file, ec);
  if (ec) return false;
  out = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  return true;
}

// `now` moved back by `days` calendar days in local time, keeping the clock
// time, so that a day with a daylight-saving change still counts as one day.
TimePoint daysBefore(TimePoint now, int64_t days) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(now);
  const time_t secs = std::chrono::system_clock::to_time_t(whole);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The clock's range ends some 290 years back, so a longer retention simply
  // keeps everything.
  if (days > 100000) return TimePoint::min();
  if (days < -100000) return TimePoint::max();
  const int64_t mday = static_cast<int64_t>(tm.tm_mday) - days;
  tm.tm_mday = static_cast<int>(mday);
  tm.tm_isdst = -1;
  const time_t back = mktime(&tm);
  if (back == static_cast<time_t>(-1)) return TimePoint::min();
  return std::chrono::system_clock::from_time_t(back) + (now - whole);
}

}  // namespace

RotatingWriter::RotatingWriter(std::string dir, std::string name, int64_t retainDays)
    : dir_(std::move(dir)), name_(std::move(name)), retainDays_(retainDays) {
  if (dir_.empty()) return;
  (void)MakeDirectories(dir_);
  const std::string current = CurrentPath();
  TimePoint modified;
  if (modTime(current, modified)) {
    const std::string day = LocalDate(modified);
    if (day != LocalDate(Now())) {
      std::error_code ec;
      fs::rename(current, current + "." + day, ec);
    }
  }
  std::lock_guard lock(mu_);
  (void)rotateIfNeeded();
}

RotatingWriter::~RotatingWriter() = default;

std::string RotatingWriter::CurrentPath() const {
  return path::Join(dir_, name_ + ".log");
}

Error RotatingWriter::rotateIfNeeded() {
  if (dir_.empty()) return Error("log folder cannot be located");
  const std::string today = LocalDate(Now());
  if (file_ && currentDay_ == today) return {};
  const std::string current = CurrentPath();
  if (file_) {
    file_.reset();
    // A failed rename (the dated name is taken by a folder, say) keeps the log
    // going in the same file.
    std::error_code ec;
    fs::rename(current, current + "." + currentDay_, ec);
  }
  Result<std::unique_ptr<AppendFile>> opened = AppendFile::Open(current);
  if (!opened) {
    // The folder may have been removed since; make it again for the next try.
    if (MakeDirectories(dir_)) return opened.error();
    opened = AppendFile::Open(current);
    if (!opened) return opened.error();
  }
  file_ = std::move(*opened);
  currentDay_ = today;
  cleanupOldLogs();
  return {};
}

void RotatingWriter::cleanupOldLogs() {
  const std::string prefix = name_ + ".log.";
  const TimePoint cutoff = daysBefore(Now(), retainDays_);
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string fileName = entry.path().filename().string();
    if (!fileName.starts_with(prefix)) continue;
    std::error_code typeEc;
    if (entry.is_directory(typeEc)) continue;
    TimePoint modified;
    if (!modTime(entry.path().string(), modified)) continue;
    if (modified < cutoff) {
      std::error_code removeEc;
      fs::remove(entry.path(), removeEc);
    }
  }
}

Error RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (Error e = rotateIfNeeded()) return e;
  return file_->Write(bytes);
}

}  // namespace tavlo::logger
