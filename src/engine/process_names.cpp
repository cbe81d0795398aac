/*
 * Turns process ids into lower-case executable names and keeps recent answers, so that repeated
 * questions about a window's process rarely reach the system.
 */
#include "engine/process_names.h"

#include <cwctype>

#include "model/shared_helpers.h"
#include "platform/process.h"
#include "platform/timing.h"

ProcessNames::Cache g_process_names;

namespace ProcessNames {

std::string ByPid(uint32_t pid) {
  if (pid == 0) return {};
  const std::string image = platform::ProcessImageName(pid);
  if (image.empty()) return {};
  std::u16string wide = Utf8ToWide(image);
  if (wide.empty()) return {};
  for (char16_t& c : wide) {
    // Surrogates are halves of a character and must pass unchanged, or the conversion back to
    // UTF-8 would break.
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return WideToUtf8(wide);
}

std::string Cached(Cache& cache, uint32_t pid) {
  if (pid == 0) return {};
  const int64_t now = platform::SteadyNanos();
  std::lock_guard lock(cache.mutex);
  for (Cache::Entry& e : cache.entries) {
    if (e.pid != pid) continue;
    // Ids get reused, so an old name may belong to a process that has ended.
    if (now - e.time > Cache::kMaxAgeNs) {
      e.name = ByPid(pid);
      e.time = now;
    }
    return e.name;
  }
  // An empty name is cached as well, which spares repeated lookups of an unknown process.
  Cache::Entry fresh{pid, ByPid(pid), now};
  if (cache.entries.size() > Cache::kMaxEntries - 1) {
    auto oldest = cache.entries.begin();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->time < oldest->time) oldest = it;
    }
    *oldest = fresh;
  } else {
    cache.entries.push_back(fresh);
  }
  return fresh.name;
}

}  // namespace ProcessNames
