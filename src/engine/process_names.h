#pragma once
// Executable names of processes, for the engine's target-process gate and window rules.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ProcessNames {

// The lower-case executable file name (UTF-8) of a process; empty when unknown.
std::string ByPid(uint32_t pid);

// At most 32 names, each re-read when older than half a second.
struct Cache {
  struct Entry {
    uint32_t pid = 0;
    std::string name;
    int64_t time = 0;  // steady nanoseconds of the lookup
  };
  static constexpr size_t kMaxEntries = 32;
  static constexpr int64_t kMaxAgeNs = 499'999'999;
  std::mutex mutex;
  std::vector<Entry> entries;

  // Forgets every name (test fixtures, between cases).
  void Reset() {
    std::lock_guard lock(mutex);
    entries.clear();
  }
};

std::string Cached(Cache& cache, uint32_t pid);

}  // namespace ProcessNames

// The engine thread's cache.
extern ProcessNames::Cache g_process_names;
