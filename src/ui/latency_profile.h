#pragma once
// How precisely the machine honours a 1 ms sleep: the page's latency check.
#include <string>

namespace LatencyProfile {

inline constexpr int kSamples = 100;

// Measures kSamples intervals around 1 ms sleeps and posts the result to the page:
// {"type":"latencyProfileResult","avgUs":<mean>,"jitterUs":<population deviation>}, both in
// microseconds with two decimals. Sleeps for about a tenth of a second: never on the UI thread.
void Run();

// The message for a mean and a deviation in microseconds.
std::string ResultMessage(double avg_us, double jitter_us);

}  // namespace LatencyProfile
