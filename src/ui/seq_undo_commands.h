#pragma once
// The page's undo and redo of sequence edits: seqUndoEdit and seqRedoEdit step back and forth
// through whole snapshots of the sequence library.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kSeqUndoCommands;
void HandleSeqUndoCommand(std::string_view action, const nlohmann::json& message);
