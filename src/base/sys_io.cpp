// The fault plan shared by the Linux and the Windows system-call wrappers.
#include "base/sys_io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tavlo::sysio {

namespace {

std::atomic<bool> armed{false};

struct PlanState {
  std::mutex mu;
  std::vector<Fault> faults;
  int calls[kOpCount] = {};
  int fired = 0;
};

PlanState& state() {
  static PlanState s;
  return s;
}

// Counts the call and tells which errno it must fail with, 0 for none.
int plannedFailure(Op op) {
  PlanState& s = state();
  std::lock_guard lock(s.mu);
  const int n = ++s.calls[static_cast<int>(op)];
  for (const Fault& f : s.faults) {
    if (f.op == op && n >= f.nth && n < f.nth + f.times) {
      s.fired++;
      return f.error;
    }
  }
  return 0;
}

}  // namespace

int detail::Injected(Op op) {
  if (!armed.load(std::memory_order_relaxed)) return 0;
  const int code = plannedFailure(op);
  if (code != 0) errno = code;
  return code;
}

FaultPlan::FaultPlan(std::initializer_list<Fault> faults) : FaultPlan(std::vector<Fault>(faults)) {}

FaultPlan::FaultPlan(std::vector<Fault> faults) {
  PlanState& s = state();
  std::lock_guard lock(s.mu);
  // Two plans at once would count each other's calls: a test bug worth a
  // loud stop rather than a confusing result.
  if (armed.load(std::memory_order_relaxed)) std::abort();
  s.faults = std::move(faults);
  for (int& c : s.calls) c = 0;
  s.fired = 0;
  armed.store(true, std::memory_order_relaxed);
}

FaultPlan::~FaultPlan() {
  PlanState& s = state();
  std::lock_guard lock(s.mu);
  armed.store(false, std::memory_order_relaxed);
  s.faults.clear();
}

int FaultPlan::Fired() const {
  PlanState& s = state();
  std::lock_guard lock(s.mu);
  return s.fired;
}

int FaultPlan::Calls(Op op) const {
  PlanState& s = state();
  std::lock_guard lock(s.mu);
  return s.calls[static_cast<int>(op)];
}

}  // namespace tavlo::sysio
