// The few operating-system calls the log store makes, behind one small
// interface so that portable code never sees a system header. A `LogFile` is
// an open file used only through positional reads and appends, so any number
// of threads may read it at once; `Close` waits for reads in flight and every
// later read fails with "log backing store is closed" instead of touching a
// descriptor number that may have been reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tavlo {

// What the store needs to know about a file: its identity (device and inode),
// size, modification time and permission bits.
struct FileAttrs {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t modifiedNS = 0;  // nanoseconds since 1970-01-01 UTC
  uint32_t mode = 0;       // st_mode, type and permission bits
  bool regular = false;

  bool SameFile(const FileAttrs& o) const { return dev == o.dev && ino == o.ino; }
};

class LogFile {
 public:
  // fd is a descriptor, or on Windows a HANDLE's value; -1 is "closed" on
  // both (INVALID_HANDLE_VALUE is -1).
  LogFile(std::intptr_t fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& path() const { return path_; }
  bool IsOpen() const;

  // Reads up to n bytes at off; fewer only at end of file.
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const;
  Result<FileAttrs> Stat() const;
  // Appends data at the current end of the file; returns where it starts.
  Result<int64_t> Append(std::string_view data);
  // Writes all of data at the file position (used for freshly created files).
  Error Write(std::string_view data);
  // Copies up to n bytes at off of this file to out's file position, inside
  // the kernel where it can (copy_file_range), else through scratch. Returns
  // the count copied: n when complete, less only at end of file.
  Result<size_t> CopyTo(LogFile& out, size_t n, int64_t off, char* scratch, size_t scratchSize) const;
  Error Sync();
  Error Chmod(uint32_t mode);
  // Closing twice is harmless: the second call reports nothing.
  Error Close();

 private:
  mutable std::shared_mutex mu_;  // shared by I/O calls, exclusive by Close
  std::intptr_t fd_;
  std::string path_;
};

using LogFilePtr = std::shared_ptr<LogFile>;

// Opens a log for reading only: shared, random access, never blocking on a
// special file. The only way the store opens a log.
Result<LogFilePtr> openLogFile(const std::string& path);

// Attributes of the file a path names (symbolic links followed). When
// notExist is given it tells whether a failure means the name is absent.
Result<FileAttrs> statLogPath(const std::string& path, bool* notExist = nullptr);

// Creates a new file "<dir>/<prefix><random decimal>" for reading and
// writing, exclusively, with permission bits 0600.
Result<std::pair<LogFilePtr, std::string>> createTempLogFile(const std::string& dir, std::string_view prefix);

Error removeLogFile(const std::string& path);

// Moves source over destination in one step and makes the move durable:
// rename(2), then fsync of the destination's folder. The caller has already
// flushed source. Fails only when the move did not happen.
Error replaceLogFile(const std::string& source, const std::string& destination);

// The user's temporary folder ($TMPDIR, else /tmp; on Windows the one
// GetTempPathW names).
std::string tempDirectory();

// This process's number, which names its temporary save files.
uint64_t currentProcessId();

}  // namespace tavlo
