// Small helpers for log store tests: a private temporary folder per test
// (also used as $TMPDIR, so add files land there) and real file operations
// standing in for another program that writes the log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "logstore/log_store.h"

namespace tavlo::testing {

namespace fs = std::filesystem;

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline void appendFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Moves a file's modification time by delta, as a rewrite of the same size
// on a coarse clock might.
inline void touchBy(const std::string& path, std::chrono::seconds delta) {
  fs::last_write_time(path, fs::last_write_time(path) + delta);
}

// The variable that names the user's temporary folder: $TMPDIR here, %TMP%
// (the first one GetTempPathW reads) on Windows.
#ifdef _WIN32
inline constexpr const char* kTempVariable = "TMP";
inline void setTempFolder(const std::string& dir) {
  _putenv_s(kTempVariable, dir.c_str());
}
inline void unsetTempFolder() {
  _putenv_s(kTempVariable, "");
}
#else
inline constexpr const char* kTempVariable = "TMPDIR";
inline void setTempFolder(const std::string& dir) {
  setenv(kTempVariable, dir.c_str(), 1);
}
inline void unsetTempFolder() {
  unsetenv(kTempVariable);
}
#endif

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const fs::path p = fs::temp_directory_path() / ("logstore-test-" + std::to_string(random()));
      if (fs::create_directory(p)) dir_ = p.generic_string();  // `/` separators, as the store writes paths
    }
    ASSERT_FALSE(dir_.empty());
    oldTmp_ = getenv(kTempVariable) ? getenv(kTempVariable) : "";
    setTempFolder(dir_);
  }
  void TearDown() override {
    if (oldTmp_.empty())
      unsetTempFolder();
    else
      setTempFolder(oldTmp_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string makeLog(const std::string& name, const std::string& content) {
    writeFile(path(name), content);
    return path(name);
  }
  // Names in the folder that start with prefix.
  std::vector<std::string> filesWithPrefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    return out;
  }

  std::string dir_;
  std::string oldTmp_;
};

// Waits until the handle's line index has counted the whole content: from
// then on its worker reads nothing, so a test may count or fail reads.
inline void waitLineIndex(LogStore& store, uint64_t h) {
  const int64_t size = store.Stat(h)->Size;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    Result<LogLineAtResult> r = store.LineAt(h, size);
    ASSERT_TRUE(r.ok()) << r.error().message();
    if (r->Known) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line index never reached the end";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The whole current content of a handle, read through the window reader.
// Polls a find or count job until it has ended, failing the test when it
// reports an error or never ends.
template <typename Poll>
auto waitJob(Poll poll, const char* what) -> std::decay_t<decltype(*poll())> {
  for (int i = 0; i < 60000; ++i) {
    auto r = poll();
    if (!r.ok()) {
      ADD_FAILURE() << r.error().message();
      return {};
    }
    if (r->Done) return *r;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << what << " did not end";
  return {};
}

inline LogSearchResult waitFind(LogStore& store, uint64_t h, uint64_t id) {
  return waitJob([&] { return store.PollFind(h, id); }, "find");
}

inline LogCountResult waitCount(LogStore& store, uint64_t h, uint64_t id) {
  return waitJob([&] { return store.PollCount(h, id, -1); }, "count");
}

inline std::string contentOf(LogStore& store, uint64_t h) {
  std::string out;
  int64_t size = store.Stat(h)->Size;
  // Windows start up to 512 KiB before the offset asked for; ask far enough
  // ahead that each window begins where the previous one ended.
  while (int64_t(out.size()) < size) {
    auto w = store.ReadWindow(h, int64_t(out.size()) + 524288);
    if (!w.ok()) {
      ADD_FAILURE() << w.error().message();
      return out;
    }
    if (w->Offset != int64_t(out.size()) || w->Text.empty()) {
      ADD_FAILURE() << "window at " << w->Offset << " for " << out.size();
      return out;
    }
    out += w->Text;
  }
  return out;
}

}  // namespace tavlo::testing
