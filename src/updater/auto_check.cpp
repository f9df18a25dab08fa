/*
 * Records when the last automatic update check started, as a timestamp text in a small state file,
 * and starts a new check only once that time is old enough. formatTimestamp writes the text with
 * the local zone's offset, and parseTimestamp reads it back into a UTC instant. tryAutoCheck does
 * its read, compare, write and start inside the lock it is given, so concurrent callers see each
 * other's time. If the start fails, the file gets its earlier contents back, or is removed when
 * there was none. TryAutoCheck puts the file beside the settings file.
 */
#include <ctime>

#include "base/path.h"
#include "settings/file_io.h"
#include "updater/os.h"
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

// Reads n decimal digits at pos, or returns -1 when they run past the end or any is not a digit;
// "07" gives 7.
int digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Seconds since the epoch of a calendar date and time read as UTC; the
// proleptic Gregorian calendar of <chrono>, so no C library's timegm is needed.
int64_t utcSeconds(const std::tm& tm) {
  using namespace std::chrono;
  const sys_days day = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)};
  return day.time_since_epoch().count() * int64_t{86400} + int64_t{tm.tm_hour} * 3600 + int64_t{tm.tm_min} * 60 +
         tm.tm_sec;
}

}  // namespace

std::string formatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Splits into whole seconds and nanoseconds, flooring for instants before the epoch: ns = -1
  // truncates to secs 0 and frac -1, which becomes secs -1 and frac 999999999.
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  // The zone's offset is what the local calendar time differs from UTC by,
  // which every C library can tell, with or without a tm_gmtoff field. A
  // time the local conversion refuses (Windows' before 1970) is written in UTC.
  int64_t gmtoff = 0;
  if (::localtime_r(&secs, &tm)) {
    // Local time one hour ahead of UTC reads as 3600 more seconds here, so gmtoff is 3600.
    gmtoff = utcSeconds(tm) - static_cast<int64_t>(secs);
  } else {
    (void)::gmtime_r(&secs, &tm);
  }
  char buf[64];
  // Those years have four digits, so the text always fits.
  std::string s(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm));
  // Trailing zeros are dropped and a whole second gets no fraction at all: frac 500000000 is
  // written as ".5".
  if (frac) {
    std::string f = fmt::format("{:09d}", frac);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  if (gmtoff == 0) return s + "Z";
  const int64_t off = gmtoff < 0 ? -gmtoff : gmtoff;
  // An offset of 19800 seconds is written as "+05:30"; UTC itself took the "Z" above.
  return s + fmt::format("{}{:02d}:{:02d}", gmtoff < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm)
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Each digits call fails on a short string, and the range checks come before the separator
  // checks, so s[4] through s[16] are read only once the string holds at least 19 characters.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t n = 0;
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped; nanoseconds are the finest unit kept.
      if (n < 9) frac = frac * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    // A dot with no digits after it is rejected.
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" has n = 1 and ends as 500000000.
    for (; n < 9; ++n) frac *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    // A valid minutes field at pos + 4 proves the string is long enough for the read of s[pos +
    // 3].
    const int oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59 || s[pos + 3] != ':') return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the zone.
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // 10:00+02:00 has offset 7200, so 7200 seconds are taken off to reach 08:00 UTC.
  const int64_t utc = utcSeconds(tm) - offset;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(utc) + std::chrono::nanoseconds(frac)));
}

// Returns true only when start ran and succeeded, false when the stored time is recent enough. A
// missing file or text that does not parse counts as due.
Result<bool> tryAutoCheck(const std::string& statePath, std::chrono::system_clock::time_point now, const LockFn& lock,
                          const StartFn& start) {
  bool started = false;
  Error err = lock([&]() -> Error {
    const settings::FileRead prev = settings::readWholeFile(statePath);
    // A missing file only means no check has run yet. Any other read failure stops here.
    if (prev.error && !prev.notExist) return prev.error.Wrap("read automatic update state");
    const bool existed = !prev.error;
    if (existed) {
      // A stored time in the future also counts as recent, until an hour
      // after it.
      if (auto last = parseTimestamp(prev.bytes); last && now - *last < autoCheckInterval) return {};
    }
    if (Error e = settings::makeDirectories(path::Dir(statePath), 0755)) {
      return e.Wrap("create automatic update state directory");
    }
    // The new time is written before the check starts. The next caller to take the lock then sees
    // it even while this check is still running.
    if (Error e = settings::writeWholeFile(statePath, formatTimestamp(now), 0600)) {
      return e.Wrap("write automatic update state");
    }
    if (Error startErr = start()) {
      // Puts back the previous bytes, or removes the file this call created, so a failed start
      // does not hold off the next attempt.
      const Error restore = existed ? settings::writeWholeFile(statePath, prev.bytes, 0600) : os::removeFile(statePath);
      if (restore) return Join({startErr, restore.Wrap("restore automatic update state")});
      return startErr;
    }
    started = true;
    return {};
  });
  if (err) return err;
  return started;
}

// The state file sits in the settings file's folder, and withAutoCheckLock holds off other
// callers.
Result<bool> TryAutoCheck(std::chrono::system_clock::time_point now, const StartFn& start) {
  auto settingsPath = settings::Path();
  if (!settingsPath) return settingsPath.error();
  return tryAutoCheck(path::Join(path::Dir(*settingsPath), kAutoCheckStateName), now, withAutoCheckLock, start);
}

}  // namespace tavlo::updater
