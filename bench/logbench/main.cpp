// tavlo-logbench: times the log store's public operations on a real file.
//
//   tavlo-logbench read FILE [--random N]
//   tavlo-logbench edit FILE [--edits K] [--random N]
//   tavlo-logbench save FILE DEST [--edits K]
//   tavlo-logbench count FILE QUERY
//   tavlo-logbench find FILE QUERY [--backward] [--from OFFSET]
//
// Prints one JSON object per line. Keys are stable so that scripts can compare
// runs: {"op":"Open","us":…}, one {"op":…,"n":…,"median_us":…,"p99_us":…} per
// timed operation, and last {"op":"summary","peak_rss_kib":…}. count and
// find print only their own line:
// {"op":"count","query":…,"matches":N,"bytes":B,"seconds":S,"peak_rss_kib":R}
// {"op":"find","query":…,"offset":O,"bytes":B,"seconds":S,"peak_rss_kib":R}
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "logstore/log_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time of this thread: wall time minus what other processes took while
// the call was preempted, which dominates p99 on a busy machine.
double threadCpuMicros() {
  struct timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Wall and CPU durations of a series of calls.
struct Samples {
  std::vector<double> wall, cpu;
  template <typename Fn>
  void time(Fn&& fn) {
    const double c0 = threadCpuMicros();
    const auto t0 = Clock::now();
    fn();
    wall.push_back(micros(Clock::now() - t0));
    cpu.push_back(threadCpuMicros() - c0);
  }
};

long peakRssKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tavlo-logbench: %s\n", what.c_str());
  std::exit(1);
}

double quantile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

void printStats(const char* op, Samples& s) {
  if (s.wall.empty()) return;
  const size_t n = s.wall.size();
  const double median = quantile(s.wall, 0.5), p99 = quantile(s.wall, 0.99);
  const double cpuMedian = quantile(s.cpu, 0.5), cpuP99 = quantile(s.cpu, 0.99);
  std::printf(
      "{\"op\":\"%s\",\"n\":%zu,\"median_us\":%.1f,\"p99_us\":%.1f,\"cpu_median_us\":%.1f,\"cpu_p99_us\":%.1f}\n", op,
      n, median, p99, cpuMedian, cpuP99);
  std::fflush(stdout);
}

void printSummary() {
  std::printf("{\"op\":\"summary\",\"peak_rss_kib\":%ld}\n", peakRssKiB());
}

uint64_t openTimed(tavlo::LogStore& store, const std::string& file) {
  const auto t0 = Clock::now();
  auto info = store.Open(file);
  const auto t1 = Clock::now();
  if (!info.ok()) fail(info.error().message());
  std::printf("{\"op\":\"Open\",\"us\":%.1f,\"size\":%lld}\n", micros(t1 - t0), (long long)info->Size);
  std::fflush(stdout);
  return info->Handle;
}

// Times Read, ReadBefore and ReadWindow at n random offsets each.
void timeReads(tavlo::LogStore& store, uint64_t h, int n, std::mt19937_64& rng) {
  const int64_t size = store.Stat(h)->Size;
  std::uniform_int_distribution<int64_t> at(0, std::max<int64_t>(0, size - 1));
  Samples read, before, window;
  for (int i = 0; i < n; ++i) {
    const int64_t off = at(rng);
    tavlo::Error err;
    read.time([&] { err = store.Read(h, off, true).error(); });
    if (err) fail(err.message());
  }
  for (int i = 0; i < n; ++i) {
    const int64_t off = at(rng);
    tavlo::Error err;
    before.time([&] { err = store.ReadBefore(h, off).error(); });
    if (err) fail(err.message());
  }
  for (int i = 0; i < n; ++i) {
    const int64_t off = at(rng);
    tavlo::Error err;
    window.time([&] { err = store.ReadWindow(h, off).error(); });
    if (err) fail(err.message());
  }
  printStats("Read", read);
  printStats("ReadBefore", before);
  printStats("ReadWindow", window);
}

// k random small edits: replace 0-8 bytes by 0-16 bytes of text.
void randomEdits(tavlo::LogStore& store, uint64_t h, int k, std::mt19937_64& rng) {
  Samples us;
  int64_t size = store.Stat(h)->Size;
  for (int i = 0; i < k; ++i) {
    const int64_t start = size > 0 ? int64_t(rng() % uint64_t(size + 1)) : 0;
    const int64_t end = std::min(size, start + int64_t(rng() % 9));
    std::string text(rng() % 17, 'e');
    if (start == end && text.empty()) text.push_back('+');
    tavlo::Result<tavlo::LogInfo> r = tavlo::Error("not run");
    us.time([&] { r = store.Replace(h, start, end, text); });
    if (!r.ok()) fail(r.error().message());
    size = r->Size;
  }
  printStats("Replace", us);
}

struct Args {
  std::vector<std::string> positional;
  int random = 1000;
  int edits = 0;
  bool backward = false;
  int64_t from = -1;  // -1: the start (forward) or the end (backward)
  bool regex = false;
  bool matchCase = false;
};

Args parse(int argc, char** argv, int firstFlag) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    const std::string s = argv[i];
    if ((s == "--random" || s == "--edits") && i + 1 < argc) {
      (s == "--random" ? a.random : a.edits) = std::atoi(argv[++i]);
    } else if (s == "--backward") {
      a.backward = true;
    } else if (s == "--regex") {
      a.regex = true;
    } else if (s == "--case") {
      a.matchCase = true;
    } else if (s == "--from" && i + 1 < argc) {
      a.from = std::atoll(argv[++i]);
    } else if (s.rfind("--", 0) == 0) {
      fail("unknown flag " + s);
    } else {
      a.positional.push_back(s);
    }
  }
  if (int(a.positional.size()) != firstFlag) fail("wrong number of arguments");
  return a;
}

// Polls a job until pollDone says it has ended. Sleeps 1 ms between polls at
// first, then longer as the job runs on, so that polling costs next to
// nothing; the poll that sees the end is at most a few percent late.
template <typename Poll>
void pollUntilDone(const Clock::time_point t0, Poll&& pollDone) {
  while (!pollDone()) {
    const auto elapsed = Clock::now() - t0;
    const auto nap = std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(elapsed / 100),
                                std::chrono::microseconds(1000), std::chrono::microseconds(5000));
    std::this_thread::sleep_for(nap);
  }
}

void printSearch(const char* op, const std::string& query, const char* key, int64_t value, int64_t bytes,
                 double seconds) {
  std::string quoted;
  tavlo::json::AppendString(quoted, query);
  std::printf("{\"op\":\"%s\",\"query\":%s,\"%s\":%lld,\"bytes\":%lld,\"seconds\":%.4f,\"peak_rss_kib\":%ld}\n", op,
              quoted.c_str(), key, (long long)value, (long long)bytes, seconds, peakRssKiB());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: tavlo-logbench read FILE [--random N]\n"
                 "       tavlo-logbench edit FILE [--edits K] [--random N]\n"
                 "       tavlo-logbench save FILE DEST [--edits K]\n"
                 "       tavlo-logbench count FILE QUERY [--regex] [--case]\n"
                 "       tavlo-logbench filter FILE QUERY [--regex] [--case]\n"
                 "       tavlo-logbench time FILE WHEN\n"
                 "       tavlo-logbench find FILE QUERY [--backward] [--from OFFSET]\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::mt19937_64 rng(42);
  tavlo::LogStore store;

  if (mode == "read") {
    Args a = parse(argc, argv, 1);
    const uint64_t h = openTimed(store, a.positional[0]);
    timeReads(store, h, a.random, rng);
  } else if (mode == "edit") {
    Args a = parse(argc, argv, 1);
    if (a.edits == 0) a.edits = 100000;
    const uint64_t h = openTimed(store, a.positional[0]);
    randomEdits(store, h, a.edits, rng);
    timeReads(store, h, a.random, rng);
  } else if (mode == "save") {
    Args a = parse(argc, argv, 2);
    const uint64_t h = openTimed(store, a.positional[0]);
    if (a.edits > 0) randomEdits(store, h, a.edits, rng);
    const auto t0 = Clock::now();
    auto id = store.StartSave(h, a.positional[1]);
    if (!id.ok()) fail(id.error().message());
    tavlo::LogSaveResult r;
    for (;;) {
      auto p = store.PollSave(h, *id);
      if (!p.ok()) fail(p.error().message());
      r = *p;
      if (r.Done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.Error.empty()) fail(r.Error);
    std::printf("{\"op\":\"save\",\"bytes\":%lld,\"seconds\":%.3f,\"peak_rss_kib\":%ld}\n", (long long)r.Total, seconds,
                peakRssKiB());
  } else if (mode == "count") {
    Args a = parse(argc, argv, 2);
    auto info = store.Open(a.positional[0]);
    if (!info.ok()) fail(info.error().message());
    const uint64_t h = info->Handle;
    const std::string& q = a.positional[1];
    const auto t0 = Clock::now();
    auto id = store.StartCountPattern(h, q, a.regex, a.matchCase);
    if (!id.ok()) fail(id.error().message());
    tavlo::LogCountResult r;
    pollUntilDone(t0, [&] {
      auto p = store.PollCount(h, *id, -1);
      if (!p.ok()) fail(p.error().message());
      r = *p;
      return r.Done;
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.Error.empty()) fail(r.Error);
    printSearch("count", q, "matches", r.Total, info->Size, seconds);
    if (auto e = store.CloseAll()) fail(e.message());
    return 0;
  } else if (mode == "filter") {
    // The filtered view's two moments: the first screen of matching lines
    // read back (50 of them, or all there are), and the whole walk.
    Args a = parse(argc, argv, 2);
    auto info = store.Open(a.positional[0]);
    if (!info.ok()) fail(info.error().message());
    const uint64_t h = info->Handle;
    const std::string& q = a.positional[1];
    const auto t0 = Clock::now();
    auto id = store.StartFilter(h, q, a.regex, a.matchCase);
    if (!id.ok()) fail(id.error().message());
    double firstScreen = -1;
    tavlo::LogFilterStatus r;
    pollUntilDone(t0, [&] {
      auto p = store.PollFilter(h, *id);
      if (!p.ok()) fail(p.error().message());
      r = *p;
      if (firstScreen < 0 && (r.Total >= 50 || r.Done)) {
        auto lines = store.FilterLines(h, *id, 0, 50);
        if (!lines.ok()) fail(lines.error().message());
        firstScreen = std::chrono::duration<double>(Clock::now() - t0).count();
      }
      return r.Done;
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.Error.empty()) fail(r.Error);
    std::string quoted;
    tavlo::json::AppendString(quoted, q);
    std::printf(
        "{\"op\":\"filter\",\"query\":%s,\"lines\":%lld,\"bytes\":%lld,\"first_screen_seconds\":%.4f,"
        "\"seconds\":%.4f,\"peak_rss_kib\":%ld}\n",
        quoted.c_str(), (long long)r.Total, (long long)info->Size, firstScreen, seconds, peakRssKiB());
    if (auto e = store.CloseAll()) fail(e.message());
    return 0;
  } else if (mode == "time") {
    // Go to a time: the median of 20 runs of the binary search (the first
    // reads come from the page cache as well, as in a viewer that just
    // opened the log).
    Args a = parse(argc, argv, 2);
    auto info = store.Open(a.positional[0]);
    if (!info.ok()) fail(info.error().message());
    std::vector<double> us;
    tavlo::LogTimeOffset r;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = Clock::now();
      auto got = store.OffsetOfTime(info->Handle, a.positional[1]);
      us.push_back(micros(Clock::now() - t0));
      if (!got.ok()) fail(got.error().message());
      r = *got;
    }
    std::sort(us.begin(), us.end());
    std::string quoted;
    tavlo::json::AppendString(quoted, a.positional[1]);
    std::printf("{\"op\":\"time\",\"query\":%s,\"offset\":%lld,\"found\":%s,\"bytes\":%lld,\"median_us\":%.0f,"
                "\"max_us\":%.0f}\n",
                quoted.c_str(), (long long)r.Offset, r.Found ? "true" : "false", (long long)info->Size, us[us.size() / 2],
                us.back());
    if (auto e = store.CloseAll()) fail(e.message());
    return 0;
  } else if (mode == "find") {
    Args a = parse(argc, argv, 2);
    auto info = store.Open(a.positional[0]);
    if (!info.ok()) fail(info.error().message());
    const uint64_t h = info->Handle;
    const std::string& q = a.positional[1];
    const int64_t from = a.from >= 0 ? a.from : (a.backward ? info->Size : 0);
    const auto t0 = Clock::now();
    auto id = store.StartFind(h, q, from, a.backward);
    if (!id.ok()) fail(id.error().message());
    tavlo::LogSearchResult r;
    pollUntilDone(t0, [&] {
      auto p = store.PollFind(h, *id);
      if (!p.ok()) fail(p.error().message());
      r = *p;
      return r.Done;
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.Error.empty()) fail(r.Error);
    // Bytes the find stepped over: up to the match, or all it had to search.
    const int64_t bytes = r.Offset >= 0 ? std::abs(r.Offset - from) : (a.backward ? from : info->Size - from);
    printSearch("find", q, "offset", r.Offset, bytes, seconds);
    if (auto e = store.CloseAll()) fail(e.message());
    return 0;
  } else {
    fail("unknown mode " + mode);
  }
  if (auto e = store.CloseAll()) fail(e.message());
  printSummary();
  return 0;
}
