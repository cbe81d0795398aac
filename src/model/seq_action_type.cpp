#include <string>
#include <unordered_map>

#include "model/seq_action_types.h"
#include "model/sequence_store.h"

namespace {

// Built once on first use (thread-safe static initialisation) and only read afterwards, so any
// thread may look names up, also while another thread makes the first call.
const std::unordered_map<std::string_view, SeqActionType>& NameTable() {
  static const auto table = [] {
    std::unordered_map<std::string_view, SeqActionType> t;
    for (const SeqActionTypes::Row& row : SeqActionTypes::kRows) t.emplace(row.name, row.type);
    return t;
  }();
  return table;
}

}  // namespace

bool SeqActionTypeFromName(std::string_view name, SeqActionType& out) {
  const auto& table = NameTable();
  const auto it = table.find(name);
  if (it == table.end()) return false;
  out = it->second;
  return true;
}

const char* SeqActionTypeName(SeqActionType type) {
  const SeqActionTypes::Row* row = SeqActionTypes::Find(static_cast<uint32_t>(type));
  // Every name is a literal, so its view ends in a terminating zero.
  return (row ? row : &SeqActionTypes::kRows[0])->name.data();
}
