#include "engine/click_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/tick_clock.h"
#include "platform/cpu.h"

constinit ClickStats g_click_stats;
constinit LatencyStats g_latency_stats;

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

uint64_t ClickStats::RecordClick(uint64_t j) {
  const uint64_t t = platform::ReadTsc();
  total_clicks.fetch_add(1, kRelaxed);
  if (j < kTrackedOutputs) {
    Ring& ring = rings[j];
    ring.clicks.fetch_add(1, kRelaxed);
    const uint32_t n = ring.write_count.fetch_add(1, kRelaxed);
    ring.stamps[n % kRingStamps].store(t, kRelaxed);
    if (n % kMarkEvery == 0) ring.marks[(n / kMarkEvery) % kMarks].store(t, kRelaxed);
  }
  return t;
}

void ClickStats::Trace(bool on_time) {
  const uint64_t t = platform::ReadTsc();
  const uint32_t slot = trace_index.fetch_add(1, kRelaxed) % kTraceEntries;
  trace[slot].store((t & ~uint64_t{1}) | (on_time ? 1u : 0u), kRelaxed);
}

uint32_t ClickStats::CountRecent(uint64_t j, uint64_t now, uint64_t window) const {
  if (j >= kTrackedOutputs) return 0;
  const Ring& ring = rings[j];
  const uint32_t c = ring.write_count.load(kRelaxed);
  const uint32_t limit = std::min(c, kRingStamps);
  const uint64_t oldest = now >= window ? now - window : 0;
  uint32_t count = 0;
  while (count < limit) {
    const uint64_t stamp = ring.stamps[(c - 1 - count) % kRingStamps].load(kRelaxed);
    if (stamp == 0 || stamp < oldest) break;
    ++count;
  }
  if (count < kRingStamps) return count;
  // Every stamp of the ring lies in the window (above 4096 clicks a second for a one-second
  // window): the clicks before them are found by the marks, newest first. `from` is the oldest
  // click counted, `from_stamp` its stamp.
  uint32_t from = c - kRingStamps;
  uint64_t from_stamp = ring.stamps[from % kRingStamps].load(kRelaxed);
  // The newest mark before `from`; a mark more than kMarks back has been written over.
  for (uint32_t mark = (from - 1) / kMarkEvery * kMarkEvery; from != 0; mark -= kMarkEvery) {
    if (c - mark > kMarkEvery * (kMarks - 1)) break;
    const uint64_t stamp = ring.marks[(mark / kMarkEvery) % kMarks].load(kRelaxed);
    if (stamp == 0 || stamp > from_stamp) break;
    if (stamp < oldest) {
      // The far edge lies between this mark and `from`: the clicks between them that are in the
      // window, as if evenly spaced.
      const uint64_t gap = from - mark;
      const uint64_t inside = (from_stamp - oldest) * gap / (from_stamp - stamp);
      from -= static_cast<uint32_t>(std::min(inside, gap - 1));
      break;
    }
    from = mark;
    from_stamp = stamp;
    if (mark == 0) break;
  }
  return c - from;
}

uint32_t ClickStats::CountSteady(uint64_t j, uint64_t now, uint64_t window) const {
  if (j >= kTrackedOutputs) return 0;
  const Ring& ring = rings[j];
  const uint32_t c = ring.write_count.load(kRelaxed);
  if (c == 0) return 0;
  const uint64_t newest = ring.stamps[(c - 1) % kRingStamps].load(kRelaxed);
  const uint32_t n = newest == 0 ? 0 : CountRecent(j, newest, window);
  // One click has no rate to hold steady.
  if (n < 2) return CountRecent(j, now, window);
  // The interval from the stamps the ring holds of them.
  const uint32_t held = std::min(n, kRingStamps);
  const uint64_t oldest = ring.stamps[(c - held) % kRingStamps].load(kRelaxed);
  const uint64_t interval = newest > oldest ? (newest - oldest) / (held - 1) : 0;
  // A stamp written after `now` was read belongs to a click that is still on time.
  const uint64_t since = now > newest ? now - newest : 0;
  // Late clicks under load stay in step: only a click a whole interval overdue ends the steady read.
  if (since > 2 * interval) return CountRecent(j, now, window);
  // At a steady rate the window holds a whole number of intervals, so its far edge would fall on a
  // click, and each click's lateness would move that click in and out: the edge moves half an
  // interval in.
  return CountRecent(j, newest, window - interval / 2);
}

float ClickStats::CurrentCps() {
  const uint64_t t = platform::ReadTsc();
  const int64_t hz = g_tick_clock.tsc_hz.load(kRelaxed);
  const uint64_t n = std::min(output_count.load(kRelaxed), kTrackedOutputs);
  float sum = 0.0f;
  if (n != 0 && hz > 0) {
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; ++i) count += CountSteady(i, t, static_cast<uint64_t>(hz));
    sum = static_cast<float>(count);
  }
  float peak = peak_cps.load(kRelaxed);
  while (sum > peak && !peak_cps.compare_exchange_weak(peak, sum, kRelaxed)) {
  }
  return sum;
}

uint64_t ClickStats::CountLastSecond(uint64_t now) const {
  const int64_t hz = g_tick_clock.tsc_hz.load(kRelaxed);
  const uint64_t n = std::min(output_count.load(kRelaxed), kTrackedOutputs);
  uint64_t count = 0;
  if (hz > 0) {
    for (uint64_t i = 0; i < n; ++i) count += CountRecent(i, now, static_cast<uint64_t>(hz));
  }
  return count;
}

void ClickStats::Pause() {
  if (paused.exchange(true)) return;
  pause_start = static_cast<int64_t>(platform::ReadTscSerialised());
}

void ClickStats::Resume() {
  if (!paused.exchange(false)) return;
  const int64_t start = pause_start.load();
  if (start > 0) paused_ticks += platform::ReadTsc() - static_cast<uint64_t>(start);
}

void ClickStats::StartSession() { session_start = platform::ReadTscSerialised(); }

void ClickStats::Reset() {
  const uint64_t n = std::min(output_count.load(kRelaxed), kTrackedOutputs);
  for (uint64_t i = 0; i < n; ++i) {
    for (auto& stamp : rings[i].stamps) stamp.store(0, kRelaxed);
    for (auto& mark : rings[i].marks) mark.store(0, kRelaxed);
    rings[i].write_count.store(0, kRelaxed);
    rings[i].clicks.store(0, kRelaxed);
  }
  for (auto& entry : trace) entry.store(0, kRelaxed);
  trace_index = 0;
  total_clicks = 0;
  peak_cps = 0.0f;
  session_start = platform::ReadTscSerialised();
  paused_ticks = 0;
  pause_start = 0;
  paused = false;
}

void LatencyStats::Add(int64_t value_us) {
  const uint32_t slot = write_count.fetch_add(1, kRelaxed) % kSamples;
  samples[slot].store(std::clamp(value_us, -kLimitUs, kLimitUs), kRelaxed);
  total.fetch_add(1, kRelaxed);
}

LatencyResult LatencyStats::Compute() const {
  LatencyResult r;
  const uint64_t l = total.load(kRelaxed);
  if (l == 0) return r;
  r.samples = l;
  const uint32_t m = write_count.load(kRelaxed);
  const uint32_t d = static_cast<uint32_t>(std::min<uint64_t>(l, kSamples));
  thread_local std::vector<int64_t> scratch;
  scratch.clear();
  scratch.reserve(kSamples);
  for (uint32_t i = 1; i <= d; ++i) scratch.push_back(samples[(m - i) % kSamples].load(kRelaxed));

  int64_t sum = 0, sum_sq = 0, within = 0;
  r.min = r.max = scratch.front();
  for (const int64_t w : scratch) {
    const int64_t b = (w + 4000) / 250;
    if (b >= 0 && b < 32) ++r.buckets[static_cast<size_t>(b)];
    sum += w;
    sum_sq += w * w;
    r.min = std::min(r.min, w);
    r.max = std::max(r.max, w);
    if (w >= -500 && w <= 500) ++within;
  }
  r.mean = sum / static_cast<int64_t>(d);
  const double variance = static_cast<double>(sum_sq) / d - static_cast<double>(r.mean * r.mean);
  r.stddev = variance > 0 ? static_cast<int64_t>(std::sqrt(variance)) : 0;
  std::sort(scratch.begin(), scratch.end());
  r.p95 = scratch[std::min<uint64_t>(d - 1, uint64_t{d} * 95 / 100)];
  r.p99 = scratch[std::min<uint64_t>(d - 1, uint64_t{d} * 99 / 100)];
  r.jitter_score = static_cast<int32_t>(within * 100 / d);
  return r;
}

std::string LatencyStats::ToJson() const {
  const LatencyResult r = Compute();
  std::string buckets = "[";
  for (size_t i = 0; i < r.buckets.size(); ++i) {
    if (i) buckets += ',';
    buckets += std::to_string(r.buckets[i]);
  }
  buckets += ']';
  char text[1024];
  std::snprintf(text, sizeof text,
                "{\"type\":\"latencyStats\",\"mean\":%lld,\"stddev\":%lld,\"p95\":%lld,\"p99\":%lld,\"min\":%lld,"
                "\"max\":%lld,\"samples\":%llu,\"jitterScore\":%d,\"buckets\":%s,\"bucketWidthUs\":%lld,"
                "\"bucketRangeUs\":%lld}",
                static_cast<long long>(r.mean), static_cast<long long>(r.stddev), static_cast<long long>(r.p95),
                static_cast<long long>(r.p99), static_cast<long long>(r.min), static_cast<long long>(r.max),
                static_cast<unsigned long long>(r.samples), r.jitter_score, buckets.c_str(), 250LL, 8000LL);
  return text;
}

void LatencyStats::Clear() {
  for (auto& s : samples) s.store(0, kRelaxed);
  write_count = 0;
  total = 0;
}
