#include "engine/clipboard_cycle.h"

#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/threads.h"
#include "platform/timing.h"

namespace ClipboardCycle {
namespace detail {

std::deque<Job>& jobs = *new std::deque<Job>;
std::mutex& mutex = *new std::mutex;
std::condition_variable& cv = *new std::condition_variable;
constinit std::atomic<bool> worker_started{false};

namespace {

constexpr uint16_t kVkControl = 17;
constexpr uint16_t kVkV = 86;
// Time for the target program to see the new clipboard owner before the paste asks for it.
constexpr uint32_t kPasteDelayMs = 20;

platform::Input KeyRecord(uint16_t vk, bool up) {
  platform::Input record;
  record.type = platform::INPUT_KEYBOARD;
  record.ki = platform::KeybdInput{};
  record.ki.vk = vk;
  record.ki.flags = up ? platform::KEYEVENTF_KEYUP : 0;
  return record;
}

// Ctrl+V straight to the system on this thread's own connection: it is not the engine's click, so
// it goes neither through the sender's ring nor with its tag.
void PressPaste() {
  const platform::Input records[4] = {KeyRecord(kVkControl, false), KeyRecord(kVkV, false), KeyRecord(kVkV, true),
                                      KeyRecord(kVkControl, true)};
  platform::SendInput(4, records, platform::kInputSize);
}

Job TakeJob() {
  std::unique_lock lock(mutex);
  cv.wait(lock, [] { return !jobs.empty(); });
  Job job = std::move(jobs.front());
  jobs.pop_front();
  return job;
}

void WorkerMain() {
  platform::SetCurrentThreadPriority(platform::ThreadPriority::BelowNormal);
  for (;;) {
    const Job job = TakeJob();
    if (!platform::SetClipboardText(job.text)) continue;  // clipboard busy: the job is dropped
    if (!job.paste) continue;
    platform::SleepMs(kPasteDelayMs);
    PressPaste();
  }
}

}  // namespace

void EnsureWorker() {
  if (worker_started.exchange(true)) return;
  try {
    std::thread(WorkerMain).detach();
  } catch (const std::system_error&) {
    worker_started.store(false);
  }
}

}  // namespace detail

namespace {

// The step of "{counter:STEP}": an optional minus sign and the digits up to the first other
// character; anything but a value from 1 to 2^31-1 steps by 1.
int32_t CounterStep(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (text[i] - '0');
  }
  if (digits == 0 || negative || value <= 0 || value > std::numeric_limits<int32_t>::max()) return 1;
  return static_cast<int32_t>(value);
}

// Appends the counter, then moves it on. It wraps around at the ends of its range rather than
// overflowing.
void AppendCounter(std::string& out, int32_t& counter, int32_t step) {
  out += std::to_string(counter);
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(step));
}

void AppendPlaceholder(std::string& out, std::string_view name, int32_t& counter) {
  char buffer[32];
  if (name == "date") {
    const platform::LocalTime t = platform::Now();
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
    out += buffer;
  } else if (name == "time") {
    const platform::LocalTime t = platform::Now();
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    out += buffer;
  } else if (name == "counter") {
    AppendCounter(out, counter, 1);
  } else if (name.substr(0, 8) == "counter:") {
    AppendCounter(out, counter, CounterStep(name.substr(8)));
  } else if (name == "clipboard") {
    std::string text;
    if (platform::GetClipboardText(&text)) out += text;
  } else {
    out += '{';
    out += name;
    out += '}';
  }
}

}  // namespace

std::string ExpandTemplate(const std::string& text, int32_t& counter) {
  std::string out;
  out.reserve(text.size() + 32);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find('}', i + 1);
    if (close == std::string::npos) {
      out += text[i++];
      continue;
    }
    AppendPlaceholder(out, std::string_view(text).substr(i + 1, close - i - 1), counter);
    i = close + 1;
  }
  return out;
}

void PasteNext(uint64_t& position, Config& config) {
  if (!config.enabled || config.snippets.empty()) return;
  const uint64_t count = config.snippets.size();
  position %= count;
  std::string text = ExpandTemplate(config.snippets[position], config.counter);
  position = (position + 1) % count;
  detail::EnsureWorker();
  {
    std::lock_guard lock(detail::mutex);
    if (detail::jobs.size() >= detail::kMaxJobs) return;  // skipped; position and counter moved on
    detail::jobs.push_back({std::move(text), config.paste});
  }
  detail::cv.notify_one();
}

void Reset() {
  std::lock_guard lock(detail::mutex);
  detail::jobs.clear();
}

}  // namespace ClipboardCycle
