#pragma once
// A single value that one thread writes and others read without a lock. Every access is a whole
// atomic load or store with relaxed ordering: a reader may see a change late, never torn. Copying
// loads the source, so records holding such values stay copyable.
#include <atomic>

template <class T>
class Relaxed {
 public:
  constexpr Relaxed() noexcept : value_(T{}) {}
  constexpr Relaxed(T v) noexcept : value_(v) {}  // NOLINT: implicit, reads like the plain field
  Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
  Relaxed& operator=(const Relaxed& other) noexcept {
    store(other.load());
    return *this;
  }
  Relaxed& operator=(T v) noexcept {
    store(v);
    return *this;
  }

  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
  operator T() const noexcept { return load(); }  // NOLINT: implicit on purpose

 private:
  std::atomic<T> value_;
};
