// The few file-system calls the documents subsystem needs, behind a small
// interface so that the portable code above never sees OS headers. Every error
// carries the operating system's own text (for example "No such file or
// directory") and nothing else: callers add the context their messages need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::files::io {

struct FileInfo {
  bool regular = false;
  bool directory = false;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since 1970-01-01 UTC
};

struct StatResult {
  FileInfo info;
  Error error;
  bool notExist = false;  // set with error when nothing exists at the path
};

// Attributes of the entry at path, following symbolic links.
StatResult Stat(std::string_view path);

// A file opened for reading; closed when destroyed.
class InputFile {
 public:
  // nonBlocking keeps the open from waiting on a FIFO that has no writer.
  static Result<InputFile> Open(std::string_view path, bool nonBlocking = false);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Attributes of the open file (not of whatever the path names now).
  Result<FileInfo> Info() const;

  // Reads from the current position to the end, but never more than limit + 1
  // bytes, so a caller can tell "exactly limit" from "more than limit" without
  // holding an unbounded amount of memory.
  Result<std::string> ReadAll(uint64_t limit = UINT64_MAX - 1);

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Replaces the content of path (a new file gets mode 0644 less the umask) so
// that a failure at any moment leaves the old content or the new, never part.
Error WriteWhole(std::string_view path, std::string_view content);

}  // namespace tavlo::files::io
