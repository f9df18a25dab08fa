// The queue behind `Dispatch`: functions from any thread, run on the window
// thread in call order. Each `Push` asks the loop for one wake-up (`wake`);
// a wake-up drains everything queued so far, so a later wake-up may find the
// queue empty. Once stopped (the loop has ended) nothing runs any more and
// new functions are dropped. The lock is never held while a function runs,
// so a queued function may queue another; that one runs at a later wake-up.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tavlo::webview {

class DispatchQueue {
 public:
  // Queues fn; returns false (and drops fn) once stopped.
  bool Push(std::function<void()> fn);
  // Runs what is queued now, in order; stops early if Stop is called meanwhile.
  void Drain();
  void Stop();
  bool Stopped();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> items_;
  bool stopped_ = false;
};

}  // namespace tavlo::webview
