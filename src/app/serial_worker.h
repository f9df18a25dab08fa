// One background thread that runs jobs in the order they were posted, for
// work the window must never wait on (the recovery journal's writes).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavlo::app {

class SerialWorker {
 public:
  SerialWorker() : thread_([this](const std::stop_token& stop) { loop(stop); }) {}
  // Runs what is queued, then stops.
  ~SerialWorker() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    wake_.notify_all();
  }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }
  // Waits until every job posted before the call has run.
  void Drain() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  }

 private:
  void loop(const std::stop_token&) {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // ending, nothing left
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool ending_ = false;
  std::jthread thread_;  // last: it stops before the rest goes
};

}  // namespace tavlo::app
