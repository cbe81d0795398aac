/*
 * Keeps bounded undo and redo lists of library snapshots under one mutex. The next undo sits at
 * the back and the next redo at the front, so trimming drops the entry furthest from the present.
 */
#include "model/seq_undo_history.h"

#include <utility>

// Never deleted, so threads still running at exit can use it.
SeqUndoHistory& g_seq_undo_history = *new SeqUndoHistory;

void SeqUndoHistory::Push(SeqSnapshot snapshot) {
  std::lock_guard lock(mutex);
  undo_snapshots.push_back(std::move(snapshot));
  if (undo_snapshots.size() > kMaxSnapshots) undo_snapshots.pop_front();
  redo_snapshots.clear();
}

// With undo [A, B] and current C, returns B and leaves undo [A], redo [C].
std::optional<SeqSnapshot> SeqUndoHistory::Undo(SeqSnapshot current) {
  std::lock_guard lock(mutex);
  if (undo_snapshots.empty()) return std::nullopt;
  redo_snapshots.push_front(std::move(current));
  if (redo_snapshots.size() > kMaxSnapshots) redo_snapshots.pop_back();
  SeqSnapshot out = std::move(undo_snapshots.back());
  undo_snapshots.pop_back();
  return out;
}

std::optional<SeqSnapshot> SeqUndoHistory::Redo(SeqSnapshot current) {
  std::lock_guard lock(mutex);
  if (redo_snapshots.empty()) return std::nullopt;
  // Not done through Push, which would clear the remaining redo entries.
  undo_snapshots.push_back(std::move(current));
  if (undo_snapshots.size() > kMaxSnapshots) undo_snapshots.pop_front();
  SeqSnapshot out = std::move(redo_snapshots.front());
  redo_snapshots.pop_front();
  return out;
}

void SeqUndoHistory::Clear() {
  std::lock_guard lock(mutex);
  undo_snapshots.clear();
  redo_snapshots.clear();
}

size_t SeqUndoHistory::UndoDepth() const {
  std::lock_guard lock(mutex);
  return undo_snapshots.size();
}

size_t SeqUndoHistory::RedoDepth() const {
  std::lock_guard lock(mutex);
  return redo_snapshots.size();
}
