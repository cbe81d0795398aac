/*
 * Steps the whole sequence library back or forward by one edit: both page commands go through one
 * routine that swaps in a snapshot from the undo history, then updates the profile, engine and
 * page.
 */
#include "ui/seq_undo_commands.h"

#include <optional>
#include <string>

#include "model/seq_undo_history.h"
#include "model/toast_queue.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"

namespace {

constexpr int32_t kInfoToast = 0;

// The library's snapshot is taken before the history's mutex and restored after it, so the two
// mutexes are never held together.
void Restore(std::optional<SeqSnapshot> (SeqUndoHistory::*take)(SeqSnapshot), const char* done, const char* nothing) {
  // The member pointer picks the direction; the library's present state is handed over in the same
  // call.
  const std::optional<SeqSnapshot> snapshot = (g_seq_undo_history.*take)(g_seq_library.Snapshot());
  if (!snapshot) {
    ToastQueue::Warning(nothing);
    return;
  }
  // The library is replaced before the sync, which mirrors its contents into the active profile.
  g_seq_library.ReplaceFromSnapshot(*snapshot);
  SyncSequencesToProfile();
  NotifyConfigChanged();
  g_toast_manager.Push(done, kInfoToast);
}

constexpr CommandRow kRows[] = {
    {"seqUndoEdit",
     [](std::string_view, const nlohmann::json&) {
       Restore(&SeqUndoHistory::Undo, "Sequence edit undone", "Nothing to undo");
     }},
    {"seqRedoEdit",
     [](std::string_view, const nlohmann::json&) {
       Restore(&SeqUndoHistory::Redo, "Sequence edit redone", "Nothing to redo");
     }},
};

}  // namespace

// Initialised at compile time, so static initialisers elsewhere can already read it.
constinit const std::span<const CommandRow> kSeqUndoCommands = kRows;

void HandleSeqUndoCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kSeqUndoCommands, action, message);
}
