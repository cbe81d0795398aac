#pragma once
// Reading the fields of the sequence commands: a number the page could not give leaves the
// field alone, or takes the fallback the command names; "id" and "idx" name one step. And the
// commit that every command changing a sequence's steps ends with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/sequence_store.h"
#include "store/seq_library.h"
#include "ui/command_frame.h"

namespace WebView2Bridge {

// The leading decimal integer of the field's text; nothing when it has none or it does not fit
// in 32 bits.
inline std::optional<int32_t> IntField(const nlohmann::json& message, std::string_view key) {
  return TryInt(FieldText(message, key));
}

// A copy of the library's sequence of that id and the index of one of its steps; nothing when
// the sequence is missing or the index names no step.
struct NamedStep {
  Sequence sequence;
  size_t idx = 0;
};
inline std::optional<NamedStep> FindStep(const std::string& id, int32_t idx) {
  std::optional<Sequence> sequence = g_seq_library.FindById(id);
  if (!sequence || idx < 0 || static_cast<size_t>(idx) >= sequence->actions.size()) return std::nullopt;
  return NamedStep{std::move(*sequence), static_cast<size_t>(idx)};
}

// The sequence and step a message names by "id" and "idx"; an "idx" that does not read counts
// as -1, which names no step.
inline std::optional<NamedStep> FindStep(const nlohmann::json& message) {
  return FindStep(FieldText(message, "id"), IntField(message, "idx").value_or(-1));
}

// Taken before every change of the library, so that undo brings back the whole list as it was.
void PushUndoSnapshot();

// Stores a sequence whose steps changed, mirrors the library into the active profile and shows
// the new step list at once; the engine's settings do not depend on a sequence's steps.
void StoreSteps(Sequence sequence);

}  // namespace WebView2Bridge
