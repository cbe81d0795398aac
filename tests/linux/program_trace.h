#pragma once
// The program's own record of what it decided (TAVRIN_TRACE names the file; the program writes it
// when it ends): the key edges its hooks saw, its passes, clicks, toggles, stops and sequence
// input, in the order it decided them. Tests judge the program's order from it, apart from what a
// busy machine or display server delays.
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

// Entries of one kind, in order.
inline std::vector<TraceEntry> OfKind(const std::vector<TraceEntry>& trace, const std::string& kind) {
  std::vector<TraceEntry> found;
  for (const TraceEntry& e : trace) {
    if (e.kind == kind) found.push_back(e);
  }
  return found;
}

}  // namespace testing_support
