#pragma once
// Undo and redo of sequence edits: snapshots of the whole sequence library, taken before each
// change. A snapshot shares every sequence and step it has in common with the library and with the
// other snapshots, so the history holds what the edits changed, not fifty copies of the library.
// Memory only; at most 50 on each side.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "model/stored_sequence.h"

class SeqUndoHistory {
 public:
  static constexpr size_t kMaxSnapshots = 50;

  // Keeps the state before a change and ends any redo branch.
  void Push(SeqSnapshot snapshot);
  // Given the library as it is now; returns the snapshot to restore, or nothing.
  std::optional<SeqSnapshot> Undo(SeqSnapshot current);
  std::optional<SeqSnapshot> Redo(SeqSnapshot current);
  // Both sides emptied: the snapshots belong to the profile that was active when they were taken.
  void Clear();
  size_t UndoDepth() const;
  size_t RedoDepth() const;

 private:
  mutable std::mutex mutex;                // guards both queues; a leaf lock
  std::deque<SeqSnapshot> undo_snapshots;  // newest at the back
  std::deque<SeqSnapshot> redo_snapshots;  // newest at the front
};

extern SeqUndoHistory& g_seq_undo_history;
