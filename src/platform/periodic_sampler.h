#pragma once
// A yes-or-no figure that one thread of its own takes afresh at a fixed period and that any
// thread reads at the cost of one atomic load. The threads that time clicks ask such figures
// inside their waits before a click: taking the figure there (a file read, 11-40 us and
// milliseconds under load) would make the click late.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class PeriodicSampler {
 public:
  // `sample` runs on the sampler's thread only, first as soon as the thread starts, then once
  // every `period`.
  PeriodicSampler(std::function<bool()> sample, std::chrono::nanoseconds period);
  ~PeriodicSampler();
  PeriodicSampler(const PeriodicSampler&) = delete;
  PeriodicSampler& operator=(const PeriodicSampler&) = delete;

  // The last figure taken (false before the first). The first call starts the thread; no call
  // ever waits for a sample.
  bool Read();
  // Ends the thread and waits for it. Read then keeps the last figure and starts nothing.
  void Stop();

 private:
  void Run();

  const std::function<bool()> sample_;
  const std::chrono::nanoseconds period_;
  std::atomic<bool> value_{false};
  std::atomic<bool> started_{false};
  std::mutex mutex_;  // guards stopping_ and thread_
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
