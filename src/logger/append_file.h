// An open file that only appends, written without any buffering in the
// program; the operating-system side of the rotating writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::logger {

class AppendFile {
 public:
  // Opens path write-only for appending, creating it with mode 0644.
  static Result<std::unique_ptr<AppendFile>> Open(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // All bytes in one system call unless the system writes fewer.
  Error Write(std::string_view bytes);

 private:
  explicit AppendFile(std::intptr_t fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::intptr_t fd_;  // a descriptor on Linux, a HANDLE on Windows
  std::string path_;
};

// Creates dir and its missing parents with mode 0755 (on Windows, with the
// security the parent passes on).
Error MakeDirectories(const std::string& dir);

}  // namespace tavlo::logger
