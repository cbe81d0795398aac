#pragma once
// Sequence steps hold this around their input, so that the events of two running sequences
// never interleave within one step. The click engine never takes it.
#include <mutex>

namespace SeqPlay {

extern std::mutex InputMutex;

}  // namespace SeqPlay
