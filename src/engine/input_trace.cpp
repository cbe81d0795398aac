/*
 * Collects trace entries in a fixed array without a lock and writes them out as text at the end.
 * One counter supplies both bare marks and array slots, so a thread owns the slot whose number it
 * drew, and the file comes out in mark order. Note fills a slot and sets its written flag last;
 * Finish prints only flagged slots. Start must come first, since it allocates the array.
 */
#include "engine/input_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>

#include "platform/timing.h"

namespace InputTrace {
namespace {

struct Entry {
  uint64_t mark = 0;
  int64_t ns = 0;
  uint64_t c = 0;
  uint32_t a = 0, b = 0;
  Kind kind = Kind::kPass;
  std::atomic<bool> written{false};
};

constexpr uint32_t kEntries = 1u << 20;
constexpr const char* kKindNames[] = {"edge",      "pass",      "click",     "toggle",    "hold-end",
                                      "halt",      "off-reset", "run-input", "run-pause", "run-stop",
                                      "run-start", "send",      "switch",    "slept",     "server-wait"};
// Names are looked up by the Kind's value, so their order must follow the enum; this checks only
// the count.
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::kWaited) + 1);

// Never freed: threads may note until the process ends.
Entry* s_entries = nullptr;
std::string* s_path = nullptr;
std::atomic<bool> s_on{false};
std::atomic<uint64_t> s_next{0};
thread_local uint64_t t_pass_mark = 0;

}  // namespace

void Start(const std::string& path) {
  if (path.empty() || On()) return;
  if (!s_entries) {
    s_entries = new Entry[kEntries];
    s_path = new std::string;
  }
  // A program run again in the same process starts a record of its own.
  const uint64_t used = std::min<uint64_t>(s_next.load(), kEntries);
  // The counter runs past kEntries once the array is full, hence the min; slots beyond it were
  // never flagged.
  for (uint64_t i = 0; i < used; ++i) s_entries[i].written.store(false, std::memory_order_relaxed);
  s_next.store(0);
  *s_path = path;
  s_on.store(true, std::memory_order_release);
}

bool On() { return s_on.load(std::memory_order_relaxed); }

uint64_t Mark() { return s_next.fetch_add(1, std::memory_order_acq_rel); }

void Note(Kind kind, uint32_t a, uint32_t b, uint64_t c) {
  if (!On()) return;
  const uint64_t mark = Mark();
  if (mark >= kEntries) return;  // full: the rest is not recorded
  Entry& e = s_entries[mark];
  e.mark = mark;
  e.ns = platform::SteadyNanos();
  e.kind = kind;
  e.a = a;
  e.b = b;
  e.c = c;
  e.written.store(true, std::memory_order_release);
}

void BeginPass() {
  if (!On()) return;
  // This mark uses up a slot that stays unwritten: with the counter at 7, the pass mark is 7 and
  // its entry is number 8 with c = 7.
  t_pass_mark = Mark();
  Note(Kind::kPass, 0, 0, t_pass_mark);
}

uint64_t PassMark() { return t_pass_mark; }

void Finish() {
  // The exchange lets one caller through, and s_path is set whenever s_on was true.
  if (!s_on.exchange(false)) return;
  std::FILE* file = std::fopen(s_path->c_str(), "w");
  if (!file) return;
  const uint64_t end = std::min<uint64_t>(s_next.load(), kEntries);
  for (uint64_t i = 0; i < end; ++i) {
    const Entry& e = s_entries[i];
    if (!e.written.load(std::memory_order_acquire)) continue;
    std::fprintf(file, "%llu %lld %s %u %u %llu\n", static_cast<unsigned long long>(e.mark),
                 static_cast<long long>(e.ns), kKindNames[static_cast<int>(e.kind)], e.a, e.b,
                 static_cast<unsigned long long>(e.c));
  }
  std::fclose(file);
}

}  // namespace InputTrace
