#include "model/seq_undo_history.h"

SeqUndoHistory& g_seq_undo_history = *new SeqUndoHistory;

void SeqUndoHistory::Push(const nlohmann::json& snapshot) {
  std::lock_guard lock(mutex_);
  undo_snapshots_.push_back(snapshot);
  if (undo_snapshots_.size() > kMaxSnapshots) undo_snapshots_.pop_front();
  redo_snapshots_.clear();
}

std::optional<nlohmann::json> SeqUndoHistory::Undo(const nlohmann::json& current) {
  std::lock_guard lock(mutex_);
  if (undo_snapshots_.empty()) return std::nullopt;
  redo_snapshots_.push_front(current);
  if (redo_snapshots_.size() > kMaxSnapshots) redo_snapshots_.pop_back();
  nlohmann::json out = std::move(undo_snapshots_.back());
  undo_snapshots_.pop_back();
  return out;
}

std::optional<nlohmann::json> SeqUndoHistory::Redo(const nlohmann::json& current) {
  std::lock_guard lock(mutex_);
  if (redo_snapshots_.empty()) return std::nullopt;
  undo_snapshots_.push_back(current);
  if (undo_snapshots_.size() > kMaxSnapshots) undo_snapshots_.pop_front();
  nlohmann::json out = std::move(redo_snapshots_.front());
  redo_snapshots_.pop_front();
  return out;
}

void SeqUndoHistory::Clear() {
  std::lock_guard lock(mutex_);
  undo_snapshots_.clear();
  redo_snapshots_.clear();
}

size_t SeqUndoHistory::UndoDepth() const {
  std::lock_guard lock(mutex_);
  return undo_snapshots_.size();
}

size_t SeqUndoHistory::RedoDepth() const {
  std::lock_guard lock(mutex_);
  return redo_snapshots_.size();
}
