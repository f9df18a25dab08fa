// Drives an operation through every point at which one kind of system call
// can fail: run n fails the n-th call of that kind, for n = 1, 2, ... until a
// run in which the planned fault never fired, which must then succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/sys_io.h"

namespace tavlo::testing {

inline const char* OpName(sysio::Op op) {
  switch (op) {
    case sysio::Op::Open: return "open";
    case sysio::Op::Read: return "read";
    case sysio::Op::Write: return "write";
    case sysio::Op::Sync: return "sync";
    case sysio::Op::Rename: return "rename";
  }
  return "?";
}

// A label for failure messages: "write #3 fails with ENOSPC's text".
inline std::string FaultLabel(sysio::Op op, int n, int error) {
  return std::string(OpName(op)) + " #" + std::to_string(n) + " fails with \"" + std::strerror(error) + "\"";
}

// Calls attempt() with call n of kind op failing with error, then
// verify(n, fired, result) with no plan installed (so that verify may use the
// code under test freely), for n = 1, 2, ...; stops after the first run in
// which nothing fired. Returns the number of runs in which the fault fired.
template <class Attempt, class Verify>
int EachFaultPoint(sysio::Op op, int error, Attempt attempt, Verify verify) {
  for (int n = 1; n <= 200; ++n) {
    bool fired = false;
    auto result = [&] {
      sysio::FaultPlan plan({{op, n, error}});
      auto r = attempt();
      fired = plan.Fired() > 0;
      return r;
    }();
    verify(n, fired, result);
    if (::testing::Test::HasFatalFailure()) return n;
    if (!fired) return n - 1;
  }
  ADD_FAILURE() << OpName(op) << ": the operation never completed without reaching the fault";
  return 0;
}

}  // namespace tavlo::testing
