/*
 * Runs a callback at intervals on a lazily started thread and publishes its latest result through
 * an atomic. Read starts that thread under the mutex; Stop raises a flag under the same mutex,
 * then wakes and joins the thread.
 */
#include "platform/periodic_sampler.h"

#include <utility>

namespace platform {

PeriodicSampler::PeriodicSampler(std::function<bool()> sample, std::chrono::nanoseconds period)
    : sample_(std::move(sample)), period_(period) {}

PeriodicSampler::~PeriodicSampler() { Stop(); }

bool PeriodicSampler::Read() {
  // Relaxed and lock-free once started: only the first calls race to start the thread.
  if (!started_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    if (!started_.load(std::memory_order_relaxed) && !stopping_) {
      thread_ = std::thread([this] { Run(); });
      started_.store(true, std::memory_order_relaxed);
    }
  }
  return value_.load(std::memory_order_relaxed);
}

void PeriodicSampler::Stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    started_.store(true, std::memory_order_relaxed);  // nothing starts after this
    // The handle is moved out so that the join runs without the mutex, which Run must retake
    // before it can see stopping_ and return.
    thread = std::move(thread_);
  }
  stop_cv_.notify_all();
  if (thread.joinable()) thread.join();
}

void PeriodicSampler::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    value_.store(sample_(), std::memory_order_relaxed);
    lock.lock();
    stop_cv_.wait_for(lock, period_, [this] { return stopping_; });
  }
}

}  // namespace platform
