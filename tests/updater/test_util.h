// Helpers the updater tests of both platforms share: private folders named in
// UTF-8 with `/` separators (as the product's paths are), a temporary
// installation, and a sink that records what the module logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "updater/updater.h"

namespace tavlo::updater::testing {

namespace fs = std::filesystem;

// A UTF-8 name as a path on every system (Windows reads a plain string in
// the ANSI code page).
inline fs::path native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    const fs::path p = fs::temp_directory_path() / ("tavlo-updater-test-" + std::to_string(std::random_device{}()) +
                                                    "-" + std::to_string(counter++));
    fs::create_directories(p);
    const std::u8string s = p.generic_u8string();
    path_.assign(s.begin(), s.end());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(native(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string join(const std::string& rel) const { return rel.empty() ? path_ : path_ + "/" + rel; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& p) {
  std::ifstream in(native(p), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& p, const std::string& bytes) {
  fs::create_directories(native(p).parent_path());
  std::ofstream(native(p), std::ios::binary | std::ios::trunc) << bytes;
}

// A temporary installation: <dir>/app/tavlo with updater/<updater program>
// beside it. Neither file is a program yet; the tests that run them put one
// in place.
struct Installation {
  TempDir dir;
  std::string exe;
  std::string updaterExe;
  explicit Installation(const std::string& exeName = "tavlo")
      : exe(dir.join("app/" + exeName)), updaterExe(dir.join("app/updater/" + std::string(kUpdaterExeName))) {
    fs::create_directories(native(dir.join("app/updater")));
    writeFile(exe, "");
  }
  Paths paths() const {
    auto p = pathsForExecutable(exe);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? p.value() : Paths{};
  }
  std::string app(const std::string& rel) const { return dir.join("app/" + rel); }
};

// Records every message of the module's sink.
class MemorySink : public logger::Sink {
 public:
  Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    text.append(bytes);
    return {};
  }
  std::string all() {
    std::lock_guard lock(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

inline std::shared_ptr<MemorySink> captureLog() {
  auto mem = std::make_shared<MemorySink>();
  SetLogger(logger::Logger(std::make_shared<logger::RecordLogger>(logger::NewPlainHandler(mem, logger::Level::Debug))));
  return mem;
}

inline std::unique_ptr<Service> serviceFor(const Installation& inst) {
  auto s = NewService();
  s->resolvePaths = [exe = inst.exe] { return pathsForExecutable(exe); };
  return s;
}

inline CheckResult finalResult(const std::shared_ptr<CheckQueue>& q) {
  EXPECT_NE(q, nullptr);
  if (!q) return {};
  auto r = q->Receive();
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(q->Receive().has_value()) << "the queue delivers one result and closes";
  return r.value_or(CheckResult{});
}

inline bool waitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// The action the automatic-check tests run without a lock.
inline Error noLock(const std::function<Error()>& action) {
  return action();
}

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif
// Whether files carry POSIX permission bits that a test can check.
inline constexpr bool kHasPermissionBits = !kWindows;

// Arguments and how a Windows command line writes them.
struct CommandLineCase {
  std::vector<std::string> args;
  std::string quoted;
};
inline std::vector<CommandLineCase> commandLineCases() {
  return {
      {{"--check"}, R"(--check)"},
      {{""}, R"("")"},
      {{"tavlo.exe start"}, R"("tavlo.exe start")"},
      {{R"(C:\Program Files\Tavlo\)"}, R"("C:\Program Files\Tavlo\\")"},
      {{R"(a\b\\c)"}, R"(a\b\\c)"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(trailing\\)", R"(x y\\)"}, R"(trailing\\ "x y\\\\")"},
      {{"tab\there", "new\nline", "", "mixed \\\" end"}, "\"tab\there\" \"new\nline\" \"\" \"mixed \\\\\\\" end\""},
      {{"--logs-dir", "C:/Users/Zoë Ünal/AppData/Roaming/tavlo/logs"},
       R"(--logs-dir "C:/Users/Zoë Ünal/AppData/Roaming/tavlo/logs")"},
  };
}

}  // namespace tavlo::updater::testing
