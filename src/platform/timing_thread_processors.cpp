/*
 * Narrows a realtime thread's processor list to one entry, counted back from the end and clamped
 * to the first.
 */
#include <algorithm>

#include "platform/threads.h"

namespace platform {

std::vector<int> TimingThreadProcessors(bool realtime, const std::vector<int>& start, int from_last) {
  if (!realtime || start.empty()) return start;
  const int count = static_cast<int>(start.size());
  return {start[static_cast<size_t>(std::max(0, count - 1 - from_last))]};
}

}  // namespace platform
