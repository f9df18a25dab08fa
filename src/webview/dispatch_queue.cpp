#include "webview/dispatch_queue.h"

namespace tavlo::webview {

bool DispatchQueue::Push(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  items_.push_back(std::move(fn));
  return true;
}

void DispatchQueue::Drain() {
  std::deque<std::function<void()>> items;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    items.swap(items_);
  }
  for (auto& fn : items) {
    if (Stopped()) return;
    fn();
  }
}

void DispatchQueue::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  items_.clear();
}

bool DispatchQueue::Stopped() {
  std::lock_guard lock(mu_);
  return stopped_;
}

}  // namespace tavlo::webview
