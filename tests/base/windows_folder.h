// A private folder under %TEMP% for the Windows tests, named in UTF-8 with
// `/` separators as the product's paths are, and helpers that read and write
// files by such names.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/sys_io_windows.h"

namespace tavlo::testing {

inline std::filesystem::path Native(const std::string& utf8) {
  return std::filesystem::path(sysio::Wide(utf8));
}

class WindowsFolder {
 public:
  explicit WindowsFolder(const std::string& stem = "tavlo-test") {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() /
        sysio::Wide(stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(base);
    path_ = sysio::Utf8(base.wstring());
    for (char& c : path_)
      if (c == '\\') c = '/';
  }
  ~WindowsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Native(path_), ec);
  }
  WindowsFolder(const WindowsFolder&) = delete;
  WindowsFolder& operator=(const WindowsFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Put(const std::string& path, const std::string& text) {
  std::ofstream(Native(path), std::ios::binary) << text;
}

}  // namespace tavlo::testing
