#include "ui/seq_list_commands.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "model/activity_log.h"
#include "model/toast_queue.h"
#include "model/utf8_cut.h"
#include "sequence/seq_play.h"
#include "sequence/sequence_hotkeys.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "ui/command_frame.h"
#include "ui/seq_command_fields.h"

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::FindStep;
using WebView2Bridge::IntField;
using WebView2Bridge::NamedStep;
using WebView2Bridge::PushUndoSnapshot;
using WebView2Bridge::StoreSteps;

// The key's name is kept to 64 bytes, cut before a character that would straddle the limit so
// that the name stays valid UTF-8 in the saved file and the state message.
constexpr size_t kMaxTriggerNameBytes = 64;

// The commands on one sequence: its copy is changed and stored back, the library mirrored into
// the active profile and the engine and page told. An id the library lacks changes nothing and
// leaves the undo history alone. Returns the stored copy.
std::optional<Sequence> EditSequence(const nlohmann::json& message, const std::function<void(Sequence&)>& change) {
  const std::string id = FieldText(message, "id");
  if (!g_seq_library.Contains(id)) return std::nullopt;
  PushUndoSnapshot();
  // These commands change settings only: the steps stay shared, however many there are.
  std::optional<Sequence> stored = g_seq_library.UpdateHeadById(id, change);
  SyncSequencesToProfile();
  NotifyConfigChanged();
  return stored;
}

void Create(const nlohmann::json& message) {
  PushUndoSnapshot();
  const std::string id = g_seq_library.Create();
  const std::string name = FieldText(message, "name");
  if (!name.empty()) g_seq_library.UpdateHeadById(id, [&name](Sequence& s) { s.name = name; });
  SyncSequencesToProfile();
  LogSession("Sequence created: " + id);
  NotifyConfigChanged();
}

void Delete(const nlohmann::json& message) {
  const std::string id = FieldText(message, "id");
  PushUndoSnapshot();
  // The run control's mutex and the library's are never held together here: the run is
  // stopped first, then the sequence removed.
  SeqPlay::Stop(id);
  g_seq_library.RemoveById(id);
  SyncSequencesToProfile();
  NotifyConfigChanged();
}

void Duplicate(const nlohmann::json& message) {
  PushUndoSnapshot();
  g_seq_library.Duplicate(FieldText(message, "id"));
  SyncSequencesToProfile();
  NotifyConfigChanged();
}

// Two enabled sequences on one key and modifier both start when it is pressed; the user is told
// about the first other one.
void WarnTriggerClash(const Sequence& sequence) {
  if (sequence.trigger_key == 0) return;
  for (const SeqSummary& other : g_seq_library.Summaries()) {
    if (other.id == sequence.id || !other.enabled) continue;
    if (static_cast<uint32_t>(other.trigger_key) != sequence.trigger_key ||
        static_cast<uint32_t>(other.trigger_modifier) != sequence.trigger_modifier) {
      continue;
    }
    ToastQueue::Warning("\"" + other.name + "\" already uses this hotkey. Both will start together.");
    return;
  }
}

void SetTrigger(const nlohmann::json& message) {
  const std::optional<Sequence> stored = EditSequence(message, [&](Sequence& s) {
    if (const std::optional<int32_t> vk = IntField(message, "vk")) s.trigger_key = static_cast<uint32_t>(*vk);
    s.trigger_key_name = std::string(Utf8::Prefix(FieldText(message, "vk_name"), kMaxTriggerNameBytes));
  });
  if (!stored) return;
  // The key that was just pressed to choose it is still down: it must not start the sequence
  // the moment it is assigned.
  SeqHotkeys::AwaitRelease(stored->id);
  WarnTriggerClash(*stored);
}

void SetSettings(const nlohmann::json& message) {
  EditSequence(message, [&](Sequence& s) {
    const std::string warn = FieldText(message, "warn_destructive");
    if (!warn.empty()) s.warn_destructive = warn == "true";
    if (const std::optional<int32_t> seconds = IntField(message, "max_runtime_sec")) {
      s.max_runtime_sec = *seconds < 0 ? 0 : *seconds;
    }
    bool reset_base = FieldText(message, "reset_base_res") == "true";
    const std::string auto_scale = FieldText(message, "auto_scale");
    if (!auto_scale.empty()) {
      const bool on = auto_scale == "true";
      // Scaling needs a base to scale from: one that was never recorded is taken now.
      if (on && !s.auto_scale && (s.base_res_width <= 0 || s.base_res_height <= 0)) reset_base = true;
      s.auto_scale = on;
    }
    if (reset_base) {
      const SeqPlay::ScreenSize screen = SeqPlay::PrimaryScreenSize();
      if (screen.width > 0 && screen.height > 0) {
        s.base_res_width = screen.width;
        s.base_res_height = screen.height;
        s.base_res_monitors = screen.monitors;
        s.base_scheme = 2;
      }
    }
  });
}

void SetLoop(const nlohmann::json& message) {
  EditSequence(message, [&](Sequence& s) {
    if (const std::optional<int32_t> mode = IntField(message, "mode")) s.loop_mode = static_cast<uint8_t>(*mode);
    if (const std::optional<int32_t> count = IntField(message, "count")) {
      s.repeat_count = static_cast<uint32_t>(*count);
    }
  });
}

void SetActivationMode(const nlohmann::json& message) {
  EditSequence(message, [&](Sequence& s) { s.activation_mode = IntField(message, "mode").value_or(0) > 0 ? 1 : 0; });
}

void SetEnabled(const nlohmann::json& message) {
  EditSequence(message, [&](Sequence& s) { s.enabled = FieldText(message, "value") == "true"; });
}

void DuplicateAction(const nlohmann::json& message) {
  std::optional<NamedStep> found = FindStep(message);
  if (!found) return;
  auto& [sequence, idx] = *found;
  PushUndoSnapshot();
  const SeqAction copy = sequence.actions[idx];
  sequence.actions.insert(sequence.actions.begin() + static_cast<std::ptrdiff_t>(idx) + 1, copy);
  StoreSteps(std::move(sequence));
}

void DeleteAction(const nlohmann::json& message) {
  std::optional<NamedStep> found = FindStep(message);
  if (!found) return;
  auto& [sequence, idx] = *found;
  PushUndoSnapshot();
  sequence.actions.erase(sequence.actions.begin() + static_cast<std::ptrdiff_t>(idx));
  StoreSteps(std::move(sequence));
}

void MoveAction(const nlohmann::json& message) {
  std::optional<NamedStep> found = FindStep(message);
  if (!found) return;
  auto& [sequence, idx] = *found;
  const int64_t target = static_cast<int64_t>(idx) + IntField(message, "dir").value_or(0);
  if (target >= 0 && static_cast<uint64_t>(target) < sequence.actions.size()) {
    PushUndoSnapshot();
    std::swap(sequence.actions[idx], sequence.actions[static_cast<size_t>(target)]);
  }
  // A move off either end stores the sequence as it was, so the page is brought back in step.
  StoreSteps(std::move(sequence));
}

constexpr CommandRow kRows[] = {
    {"seqCreate", [](std::string_view, const nlohmann::json& message) { Create(message); }},
    {"seqDelete", [](std::string_view, const nlohmann::json& message) { Delete(message); }},
    {"seqDuplicate", [](std::string_view, const nlohmann::json& message) { Duplicate(message); }},
    {"seqRename",
     [](std::string_view, const nlohmann::json& message) {
       EditSequence(message, [&](Sequence& s) { s.name = FieldText(message, "name"); });
     }},
    {"seqSetTrigger", [](std::string_view, const nlohmann::json& message) { SetTrigger(message); }},
    {"seqSetSettings", [](std::string_view, const nlohmann::json& message) { SetSettings(message); }},
    {"seqSetLoop", [](std::string_view, const nlohmann::json& message) { SetLoop(message); }},
    {"seqSetActivationMode", [](std::string_view, const nlohmann::json& message) { SetActivationMode(message); }},
    {"seqSetEnabled", [](std::string_view, const nlohmann::json& message) { SetEnabled(message); }},
    {"seqDuplicateAction", [](std::string_view, const nlohmann::json& message) { DuplicateAction(message); }},
    {"seqDeleteAction", [](std::string_view, const nlohmann::json& message) { DeleteAction(message); }},
    {"seqMoveAction", [](std::string_view, const nlohmann::json& message) { MoveAction(message); }},
};

}  // namespace

constinit const std::span<const CommandRow> kSeqListCommands = kRows;

void HandleSeqListCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kSeqListCommands, action, message);
}
