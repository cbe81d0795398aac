/*
 * Snapshots the library for undo and commits step edits, library first, because the sync then
 * copies it into the active profile.
 */
#include "ui/seq_command_fields.h"

#include <utility>

#include "model/seq_undo_history.h"
#include "store/profile_switch.h"
#include "ui/state_message.h"

namespace WebView2Bridge {

void PushUndoSnapshot() { g_seq_undo_history.Push(g_seq_library.Snapshot()); }

void StoreSteps(Sequence sequence) {
  g_seq_library.ReplaceById(std::move(sequence));
  SyncSequencesToProfile();
  StateMessage::Send(false);
}

}  // namespace WebView2Bridge
