#pragma once
// The memory this process uses.
#include <cstdint>

namespace platform {

// The process's resident memory (its working set) in bytes; -1 when it cannot be read.
int64_t WorkingSetBytes();

}  // namespace platform
