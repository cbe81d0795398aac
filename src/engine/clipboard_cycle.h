#pragma once
// An output's clipboard cycle: after each click the next snippet, its placeholders filled in, goes
// on the clipboard, optionally followed by Ctrl+V. The engine thread only expands the template
// and queues the job; one worker thread sets the clipboard and pastes, so the engine never waits
// on the clipboard or sleeps before a paste.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "model/output.h"

namespace ClipboardCycle {

// Engine thread, after a click of an output whose cycle is enabled: expands the snippet at
// `position` (kept within the list), moves `position` on and queues the text for the worker. The
// counter placeholders advance config.counter, the engine's own copy.
void PasteNext(uint64_t& position, Config& config);

// The template with its placeholders filled in: {date}, {time}, {counter}, {counter:STEP} and
// {clipboard}; any other braced text stays as it is. Any thread; a counter must not be expanded
// from two threads at once.
std::string ExpandTemplate(const std::string& text, int32_t& counter);

// Tests: drops the jobs still waiting; a worker once started keeps running.
void Reset();

namespace detail {

struct Job {
  std::string text;
  bool paste = false;
};

// At most this many jobs wait; a click finding the queue full skips its snippet.
inline constexpr size_t kMaxJobs = 8;

// The hand-over to the worker. The worker never holds the mutex while it touches the clipboard.
// Never destroyed: the worker lives until the process ends.
extern std::deque<Job>& jobs;
extern std::mutex& mutex;
extern std::condition_variable& cv;
extern std::atomic<bool> worker_started;

// Starts the worker the first time; if the thread cannot be started the next call tries again.
void EnsureWorker();

}  // namespace detail
}  // namespace ClipboardCycle
