#pragma once
// The clipboard cycle as the click engine uses it: after each click of an output with snippets,
// the next snippet goes to the clipboard worker.
#include <cstdint>

#include "model/output.h"

namespace ClipboardCycle {

// Expands the snippet at `position` and queues it for the worker; moves `position` on and
// changes `config.counter` in place. Click engine thread only.
void PasteNext(uint64_t& position, Config& config);

}  // namespace ClipboardCycle
