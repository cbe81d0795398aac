#pragma once
// Sleeping to a deadline rather than for a duration, so that the time spent deciding to sleep
// does not add up across waits; and sleeping on a word that another thread can change to end
// the sleep early, without a lock and without missing a change made just before the sleep.
#include <atomic>
#include <cstdint>

namespace platform {

// Sleeps the calling thread until the steady clock (SteadyNanos) reaches `deadline`; returns at
// once when it already has. Resumes after signals.
void SleepUntilSteady(int64_t deadline);

// Sleeps while `word` still holds `seen`, until the steady clock reaches `deadline`. Returns
// true when the word had changed or a WakeWordWaiters on it ended the sleep, false when the
// deadline passed. The word is compared inside the sleep call itself, so a change made between
// the caller's last look and the sleep is never missed.
bool WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline);
// Ends every WaitOnWord sleeping on `word`. Change the word first.
void WakeWordWaiters(const std::atomic<uint32_t>& word);

}  // namespace platform
