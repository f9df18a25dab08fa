// Waiting for work or for a stop request, the way the log store's workers
// sleep. It is condition_variable_any::wait(lock, token, pred) everywhere but
// in the MinGW build. There (GCC 12, winpthreads, measured under Wine) the
// stop-token overload now and then never returns after a stop request: the
// worker sleeps on in an untimed wait, and whoever joins it, closing a log,
// hangs. libstdc++ has no futex there and builds the stop callback's
// hand-over on a condition-variable fallback, the likely place the wake-up
// is lost. That build registers no stop callback: it wakes every 50 ms to
// look at the token and the predicate itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>

namespace tavlo {

// Returns pred(), false once a stop was requested.
template <typename Lock, typename Predicate>
bool waitForWorkOrStop(std::condition_variable_any& cv, Lock& lock, const std::stop_token& token, Predicate pred) {
#ifdef __MINGW32__
  while (!token.stop_requested()) {
    if (cv.wait_for(lock, std::chrono::milliseconds(50), pred)) return true;
  }
  return false;
#else
  return cv.wait(lock, token, pred);
#endif
}

}  // namespace tavlo
