#include "model/range_repairs.h"

#include <algorithm>

#include "model/diag_log.h"

namespace RangeRepairs {
namespace {

thread_local Collect* t_current = nullptr;

}  // namespace

Collect::Collect() : outer_(t_current) { t_current = this; }

Collect::~Collect() { t_current = outer_; }

void Collect::Report(std::string_view file) const {
  for (const std::string& key : keys_) {
    DiagLog::Write(1, std::string(file) + ": a number under \"" + key +
                          "\" was out of its field's range and was brought to the nearest end");
  }
}

void Note(std::string_view key) {
  Collect* collect = t_current;
  if (!collect) return;
  // A file holds a few dozen kinds of keys; the same key in every output or step is one entry.
  if (std::find(collect->keys_.begin(), collect->keys_.end(), key) != collect->keys_.end()) return;
  collect->keys_.emplace_back(key);
}

}  // namespace RangeRepairs
