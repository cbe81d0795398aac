#include "ui/latency_profile.h"

#include <array>
#include <charconv>
#include <cmath>

#include "platform/timing.h"
#include "ui/ui_queue.h"

namespace LatencyProfile {
namespace {

// Two decimals in the C locale whatever the process locale says.
std::string Fixed2(double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
  if (error != std::errc{}) return "0.00";
  return std::string(buffer.data(), end);
}

}  // namespace

std::string ResultMessage(double avg_us, double jitter_us) {
  return "{\"type\":\"latencyProfileResult\",\"avgUs\":" + Fixed2(avg_us) + ",\"jitterUs\":" + Fixed2(jitter_us) + "}";
}

void Run() {
  // The counter is read before each sleep, so the first sample is only the gap between the first
  // two readings and the last sleep goes unmeasured; the page's figures have always been taken
  // this way.
  std::array<double, kSamples> samples{};
  int64_t previous = platform::SteadyNanos();
  for (double& sample : samples) {
    const int64_t now = platform::SteadyNanos();
    sample = static_cast<double>(now - previous) / 1000.0;
    previous = now;
    platform::SleepMs(1);
  }
  double sum = 0;
  for (const double sample : samples) sum += sample;
  const double mean = sum / kSamples;
  double squares = 0;
  for (const double sample : samples) squares += (sample - mean) * (sample - mean);
  WebView2Bridge::PostJson(ResultMessage(mean, std::sqrt(squares / kSamples)));
}

}  // namespace LatencyProfile
