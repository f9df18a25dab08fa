// The system calls through which the Linux file layers read and write, with
// a way for tests to make chosen calls fail.
//
// Every wrapper behaves exactly like the system call it names (-1 or a
// negative count and errno on failure) and costs one relaxed atomic load more
// while no fault plan is installed. A test installs a `FaultPlan` ("fail the
// 3rd write with ENOSPC") to show what a save, load or log write does when
// the disk fills, the device fails or a signal interrupts a call at that very
// point. Calls are counted per kind across all threads of the process, from
// the moment the plan is installed; only one plan is installed at a time.
//
// Only the Linux implementations of the file layers call these; the Windows
// ones call the wrappers of base/sys_io_windows.h, which count and fail
// against the same plan. The portable code above them never sees a system
// header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace tavlo::sysio {

// The kinds of call a plan counts and fails.
enum class Op {
  Open,    // open(2), and the creation of a temporary file
  Read,    // read(2), pread(2)
  Write,   // write(2), and copy_file_range(2) on the writing side
  Sync,    // fsync(2)
  Rename,  // rename(2)
};
inline constexpr int kOpCount = 5;

int Open(const char* path, int flags, mode_t mode = 0);
int MakeTemp(char* pathTemplate, int flags);  // mkostemp(3)
ssize_t Read(int fd, void* buf, size_t n);
ssize_t PRead(int fd, void* buf, size_t n, off_t offset);
ssize_t Write(int fd, const void* buf, size_t n);
ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n);
int Sync(int fd);
int Rename(const char* from, const char* to);

namespace detail {
// Counts a call of kind op against the installed plan; returns the errno it
// must fail with (and sets errno to it), 0 when it must not fail.
int Injected(Op op);
}  // namespace detail

// One planned failure: calls number nth to nth + times - 1 (counted from 1)
// of kind op fail with errno error.
struct Fault {
  Op op;
  int nth = 1;
  int error = 0;
  int times = 1;
};

// Installs faults for its lifetime.
class FaultPlan {
 public:
  FaultPlan(std::initializer_list<Fault> faults);
  explicit FaultPlan(std::vector<Fault> faults);
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  // How many calls failed because of the plan so far.
  int Fired() const;
  // How many calls of a kind were made since the plan was installed.
  int Calls(Op op) const;
};

}  // namespace tavlo::sysio
