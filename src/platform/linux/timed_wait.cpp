/*
 * Lets a thread sleep until a point on the monotonic clock, or until another thread changes a
 * shared word and wakes it. Deadlines are absolute nanoseconds, so a wait resumed after a signal
 * still ends on time. A waker must store the new value before calling WakeWordWaiters.
 */
#include "platform/timed_wait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace platform {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex needs the word itself");

// For example, 2'500'000'000 gives 2 s and 500'000'000 ns. A negative deadline would give negative
// nanoseconds, so both callers keep those out.
timespec AbsoluteOf(int64_t deadline) {
  return {static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
}

uint32_t* AddressOf(const std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

void SleepUntilSteady(int64_t deadline) {
  if (deadline <= 0) return;
  const timespec ts = AbsoluteOf(deadline);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, the clock of SteadyNanos.
  const timespec ts = AbsoluteOf(deadline > 0 ? deadline : 0);
  for (;;) {
    if (word.load(std::memory_order_acquire) != seen) return true;
    const long r = syscall(SYS_futex, AddressOf(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &ts, nullptr,
                           FUTEX_BITSET_MATCH_ANY);
    // A futex can also wake without cause, so true does not prove a change: the caller must read
    // the word again.
    if (r == 0) return true;
    if (errno == EAGAIN) return true;  // the word changed before we slept
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) return false;
  }
}

void WakeWordWaiters(const std::atomic<uint32_t>& word) {
  syscall(SYS_futex, AddressOf(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform
