#pragma once
// Undo and redo of sequence edits: whole snapshots of the sequence library (its JSON array),
// taken before each change. Memory only; at most 50 on each side.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

class SeqUndoHistory {
 public:
  static constexpr size_t kMaxSnapshots = 50;

  // Keeps the state before a change and ends any redo branch.
  void Push(const nlohmann::json& snapshot);
  // Given the library as it is now; returns the snapshot to restore, or nothing.
  std::optional<nlohmann::json> Undo(const nlohmann::json& current);
  std::optional<nlohmann::json> Redo(const nlohmann::json& current);
  // Both sides emptied: the snapshots belong to the profile that was active when they were taken.
  void Clear();
  size_t UndoDepth() const;
  size_t RedoDepth() const;

 private:
  mutable std::mutex mutex;                   // guards both queues; a leaf lock
  std::deque<nlohmann::json> undo_snapshots;  // newest at the back
  std::deque<nlohmann::json> redo_snapshots;  // newest at the front
};

extern SeqUndoHistory& g_seq_undo_history;
