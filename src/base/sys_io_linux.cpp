/*
 * Linux wrappers that ask the shared fault plan before each system call. When detail::Injected
 * picks the call, errno is already set and -1 is returned without reaching the system; otherwise
 * the real call runs unchanged.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/sys_io.h"

namespace tavlo::sysio {

int Open(const char* path, int flags, mode_t mode) {
  if (detail::Injected(Op::Open)) return -1;
  return ::open(path, flags, mode);
}

// Counted as an Open, so a plan failing the nth open also hits temporary-file creation.
int MakeTemp(char* pathTemplate, int flags) {
  if (detail::Injected(Op::Open)) return -1;
  return ::mkostemp(pathTemplate, flags);
}

ssize_t Read(int fd, void* buf, size_t n) {
  if (detail::Injected(Op::Read)) return -1;
  return ::read(fd, buf, n);
}

ssize_t PRead(int fd, void* buf, size_t n, off_t offset) {
  if (detail::Injected(Op::Read)) return -1;
  return ::pread(fd, buf, n, offset);
}

ssize_t Write(int fd, const void* buf, size_t n) {
  if (detail::Injected(Op::Write)) return -1;
  return ::write(fd, buf, n);
}

// Counted as a Write, the same kind as write(2); the flags passed to copy_file_range are always 0.
ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) {
  if (detail::Injected(Op::Write)) return -1;
  return ::copy_file_range(in, inOffset, out, outOffset, n, 0);
}

int Sync(int fd) {
  if (detail::Injected(Op::Sync)) return -1;
  return ::fsync(fd);
}

int Rename(const char* from, const char* to) {
  if (detail::Injected(Op::Rename)) return -1;
  return ::rename(from, to);
}

}  // namespace tavlo::sysio
