// The diagnostic log: one plain-text line per record in <settings folder>/logs.
//
// A `Logger` is a cheap value holding a shared record logger, or nothing; one
// that holds nothing discards every record. A record logger stamps the time
// and hands the record to a `PlainHandler`, which formats one line and writes
// it in a single call to a `RotatingWriter`. The writer keeps `<name>.log`
// open, renames it to `<name>.log.YYYY-MM-DD` at the first write of a new local
// day, and then deletes dated files older than the retention.
//
// Logging never fails towards its caller: a log that cannot be written is
// dropped silently and the program goes on.
//
// Locks, when nested, are taken in this order: a handler's lock, then its
// writer's lock. The module lock (registry, folder, level, retention) is taken
// alone.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "settings/settings.h"

namespace tavlo::logger {

enum class Level : int { Debug = -4, Info = 0, Warning = 4, Error = 8 };

// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view Tag(Level level);

// Trimmed and lowered: "debug", "warning" and "error" give their level; every
// other word ("info", "warn", "") gives Info.
Level levelFromString(std::string_view word);

using TimePoint = std::chrono::system_clock::time_point;

// Every time the log reads (record stamps, day changes, retention cutoffs)
// comes from this clock. Tests replace it; nullptr restores the system clock.
using Clock = TimePoint (*)();
void SetClock(Clock clock);
TimePoint Now();

// Local time as "YYYY-MM-DD HH:MM:SS,mmm" (milliseconds truncated).
std::string FormatTime(TimePoint t);
// Local date as "YYYY-MM-DD".
std::string LocalDate(TimePoint t);

// Where formatted lines go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all bytes in one call; returns the failure, if any.
  virtual Error Write(std::string_view bytes) = 0;
};

class AppendFile;

// Appends to `<dir>/<name>.log` and rotates it by local day.
class RotatingWriter final : public Sink {
 public:
  // Creates the folder, renames a current file last modified on an earlier day
  // to the dated name of that day, and opens the current file (which runs the
  // retention cleanup). An empty folder means the log cannot be located: every
  // write is then dropped. Failures to create or open are retried at the next
  // write.
  RotatingWriter(std::string dir, std::string name, int64_t retainDays);
  ~RotatingWriter() override;

  Error Write(std::string_view bytes) override;

  std::string CurrentPath() const;

 private:
  Error rotateIfNeeded();
  void cleanupOldLogs();

  std::mutex mu_;
  std::unique_ptr<AppendFile> file_;
  const std::string dir_;
  const std::string name_;
  const int64_t retainDays_;
  std::string currentDay_;
};

// A writer for `name` in the module's log folder with the module's retention.
std::shared_ptr<RotatingWriter> NewRotatingWriter(std::string_view name);

struct Record {
  TimePoint Time;
  logger::Level Level = logger::Level::Info;
  std::string Message;
};

// Formats records as "[time] [TAG] message\n" and writes each in one call.
class PlainHandler {
 public:
  PlainHandler(std::shared_ptr<Sink> w, Level level) : w_(std::move(w)), level_(level) {}

  bool Enabled(Level level) const { return level >= level_; }
  Error Handle(const Record& r);

 private:
  std::mutex mu_;
  std::shared_ptr<Sink> w_;
  const Level level_;
};

std::shared_ptr<PlainHandler> NewPlainHandler(std::shared_ptr<Sink> w, Level level);

// The leveled front over one handler: stamps the time, drops the handler's
// error.
class RecordLogger {
 public:
  explicit RecordLogger(std::shared_ptr<PlainHandler> h) : h_(std::move(h)) {}
  bool Enabled(Level level) const { return h_->Enabled(level); }
  void Log(Level level, std::string message);

 private:
  std::shared_ptr<PlainHandler> h_;
};

// The application's logger value. Format strings use {fmt} syntax; a record
// below the handler's level is not formatted at all.
class Logger {
 public:
  Logger() = default;
  explicit Logger(std::shared_ptr<RecordLogger> l) : l_(std::move(l)) {}

  explicit operator bool() const { return l_ != nullptr; }
  bool Enabled(Level level) const { return l_ && l_->Enabled(level); }

  template <typename... Args>
  void Debugf(fmt::format_string<Args...> format, Args&&... args) const {
    logf(Level::Debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) const {
    logf(Level::Info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) const {
    logf(Level::Warning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) const {
    logf(Level::Error, format, std::forward<Args>(args)...);
  }

  // An already formatted message, for callers that take a plain callback.
  void Log(Level level, std::string message) const {
    if (!Enabled(level)) return;
    try {
      l_->Log(level, std::move(message));
    } catch (...) {  // logging never fails its caller, not even out of memory
    }
  }

 private:
  template <typename... Args>
  void logf(Level level, fmt::format_string<Args...> format, Args&&... args) const {
    if (!Enabled(level)) return;
    try {
      l_->Log(level, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {  // a failing formatter must not reach the caller
    }
  }

  std::shared_ptr<RecordLogger> l_;
};

// Fixes the log folder (beside settings.json), the level and the retention for
// the run, forgets earlier loggers and creates the application logger, which
// opens its file at once. Call once at start, before anything logs.
void Configure(const settings::LogsConfig& cfg);

// The log folder, or "" when the settings folder cannot be located.
std::string Directory();

// The record logger registered under `name`, created on first use with the
// level and retention in force at that moment. Never null.
std::shared_ptr<RecordLogger> Get(std::string_view name);

// The application logger set by Configure; holds nothing before.
Logger Tavlo();

}  // namespace tavlo::logger
