/*
 * Holds the process-wide logging state behind one mutex in a function-local static: a registry of
 * record loggers keyed by name, the log folder, the level word and the retention. Configure resets
 * the registry and publishes the application logger. Get builds a logger on first request by
 * wiring a rotating writer into a plain handler. Stamps and dates come from a replaceable clock
 * and are shown in local time.
 */
#include "logger/logger.h"

#include <time.h>

#include <atomic>
#include <map>

#include "base/path.h"

namespace tavlo::logger {

namespace {

// Null means the system clock; being atomic, SetClock may run while other threads call Now.
std::atomic<Clock> clockFn{nullptr};

// Module state, guarded by mu. `tavlo` is the application logger, published
// by Configure.
struct Module {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<RecordLogger>, std::less<>> loggers;
  std::string logDir;
  int64_t retainDays = 2;
  std::string logLevel = "warning";
  Logger tavlo;
};

Module& module() {
  static Module m;
  return m;
}

// The folder beside settings.json, or "" when the settings cannot be located.
std::string computeLogDir() {
  Result<std::string> p = settings::Path();
  if (!p) return "";
  return path::Join(path::Dir(*p), "logs");
}

// Fills logDir on first need; caller holds mu.
void ensureLogDirLocked(Module& m) {
  if (m.logDir.empty()) m.logDir = computeLogDir();
}

std::tm localTm(TimePoint t) {
  const time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(t)));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string_view Tag(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only for a value outside the four named levels.
  return "INFO";
}

Level levelFromString(std::string_view word) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!word.empty() && space(word.front())) word.remove_prefix(1);
  while (!word.empty() && space(word.back())) word.remove_suffix(1);
  if (path::EqualFold(word, "debug")) return Level::Debug;
  if (path::EqualFold(word, "warning")) return Level::Warning;
  if (path::EqualFold(word, "error")) return Level::Error;
  return Level::Info;
}

void SetClock(Clock clock) {
  clockFn.store(clock);
}

TimePoint Now() {
  const Clock c = clockFn.load();
  return c ? c() : std::chrono::system_clock::now();
}

std::string FormatTime(TimePoint t) {
  const std::tm tm = localTm(t);
  // For example, 12:00:05.987654 leaves 0.987654 s here, which gives millis 987 (truncated, not
  // rounded).
  const auto sinceSecond = t - std::chrono::floor<std::chrono::seconds>(t);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d},{:03d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
}

std::string LocalDate(TimePoint t) {
  const std::tm tm = localTm(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::shared_ptr<RotatingWriter> NewRotatingWriter(std::string_view name) {
  Module& m = module();
  std::string dir;
  int64_t retain = 0;
  {
    std::lock_guard lock(m.mu);
    ensureLogDirLocked(m);
    dir = m.logDir;
    retain = m.retainDays;
  }
  return std::make_shared<RotatingWriter>(std::move(dir), std::string(name), retain);
}

std::shared_ptr<PlainHandler> NewPlainHandler(std::shared_ptr<Sink> w, Level level) {
  return std::make_shared<PlainHandler>(std::move(w), level);
}

void Configure(const settings::LogsConfig& cfg) {
  Module& m = module();
  // Computed outside mu; the lock is held only to store the values.
  const std::string dir = computeLogDir();
  {
    std::lock_guard lock(m.mu);
    m.logDir = dir;
    m.retainDays = cfg.StoreDays;
    m.logLevel = cfg.LogLevel.Active;
    // With the registry cleared, later Get calls build new loggers with the new level and
    // retention, while loggers already handed out keep their old handler.
    m.loggers.clear();
  }
  // Get takes mu itself, so the lock is released first and taken again to publish the result; the
  // application logger's file is opened in between.
  Logger app(Get("tavlo"));
  std::lock_guard lock(m.mu);
  m.tavlo = std::move(app);
}

std::string Directory() {
  Module& m = module();
  std::lock_guard lock(m.mu);
  ensureLogDirLocked(m);
  return m.logDir;
}

std::shared_ptr<RecordLogger> Get(std::string_view name) {
  Module& m = module();
  std::lock_guard lock(m.mu);
  // Repeat requests for a name share one logger and so one writer.
  if (auto it = m.loggers.find(name); it != m.loggers.end()) return it->second;
  ensureLogDirLocked(m);
  // Built here rather than through NewRotatingWriter, which takes mu itself;
  // the first file is opened while mu is held.
  auto writer = std::make_shared<RotatingWriter>(m.logDir, std::string(name), m.retainDays);
  // The level word is parsed for each new logger, so a word it does not know gives Info.
  auto logger = std::make_shared<RecordLogger>(NewPlainHandler(std::move(writer), levelFromString(m.logLevel)));
  m.loggers.emplace(std::string(name), logger);
  return logger;
}

Logger Tavlo() {
  Module& m = module();
  std::lock_guard lock(m.mu);
  // A copy of the shared pointer taken under mu; it is empty before Configure.
  return m.tavlo;
}

}  // namespace tavlo::logger
