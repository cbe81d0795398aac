#pragma once
// The program's own record of what it decided (TAVRIN_TRACE names the file; the program writes it
// when it ends): the key edges its hooks saw, its passes, clicks, toggles, stops and sequence
// input, in the order it decided them. Tests judge the program's order from it, apart from what a
// busy machine or display server delays.
//
// The trace's nanoseconds are CLOCK_MONOTONIC, and so is the X server's millisecond stamp on Linux
// (Xvfb): what the server took and what the program decided are on one clock.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

struct TraceEntry {
  uint64_t mark = 0;
  int64_t ns = 0;
  std::string kind;
  uint32_t a = 0, b = 0;
  uint64_t c = 0;
};

inline std::vector<TraceEntry> ReadTrace(const std::string& path) {
  std::vector<TraceEntry> entries;
  std::ifstream in(path);
  TraceEntry e;
  while (in >> e.mark >> e.ns >> e.kind >> e.a >> e.b >> e.c) entries.push_back(e);
  return entries;
}

// The key edges of one key code (a: code, b: 1 down / 0 up), in order.
inline std::vector<TraceEntry> EdgesOf(const std::vector<TraceEntry>& trace, uint32_t code) {
  std::vector<TraceEntry> edges;
  for (const TraceEntry& e : trace) {
    if (e.kind == "edge" && e.a == code) edges.push_back(e);
  }
  return edges;
}

// CLOCK_MONOTONIC now, as the trace keeps it.
inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The server's 32-bit millisecond stamp in the trace's nanoseconds, placed by a time of ours that
// follows it closely (when the event arrived).
inline int64_t ServerNs(unsigned long server_ms, int64_t near_ns) {
  const int64_t near_ms = near_ns / 1'000'000;
  int64_t full = (near_ms & ~int64_t{0xFFFFFFFF}) | static_cast<int64_t>(server_ms & 0xFFFFFFFF);
  if (full > near_ms + (int64_t{1} << 31)) full -= int64_t{1} << 32;
  return full * 1'000'000;
}

// Entries of one kind, in order.
inline std::vector<TraceEntry> OfKind(const std::vector<TraceEntry>& trace, const std::string& kind) {
  std::vector<TraceEntry> found;
  for (const TraceEntry& e : trace) {
    if (e.kind == kind) found.push_back(e);
  }
  return found;
}

}  // namespace testing_support
