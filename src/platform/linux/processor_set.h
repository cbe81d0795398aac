#pragma once
// The processors the program was started with. Linux layer only.
#include <sched.h>

namespace platform {

// The processors the program was started with: its first thread's set the first time anything asks
// (the program asks as it starts, before any other thread runs). Read once.
const cpu_set_t& StartProcessors();

// `wanted` within the start processors: what the two have in common, or all of the start ones
// where they have none in common.
cpu_set_t WithinStartProcessors(const cpu_set_t& wanted);

}  // namespace platform
