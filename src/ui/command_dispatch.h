#pragma once
// The page's commands: every name the page may send, the family that carries it out, and the
// entries of the families.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

enum class CommandFamily {
  kWindowApp,            // window and application commands
  kStatsLogReset,        // statistics, log and reset
  kBackupSnapshot,       // backups and configuration snapshots
  kDataExport,           // all-data and session export and import
  kAppSettings,          // application-wide settings
  kProfileSettings,      // profile settings, hotkeys, key capture
  kOutput,               // outputs
  kOutputBundle,         // output bundle export and import
  kProfile,              // profiles and game profiles
  kSeqRun,               // sequence runs and tests
  kPickCapture,          // picks and captures
  kRecording,            // recording
  kTrigger,              // triggers
  kStepEdit,             // step editing
  kSeqList,              // sequence list and step order
  kUndoRedo,             // undo and redo of sequence edits
  kSeqExport,            // sequence export and import
  kUiFiles,              // the page's side files
  kBackgroundPageStart,  // backgrounds and the page's start-up requests
  kAppearance,           // appearance settings and presets
};
inline constexpr size_t kCommandFamilyCount = 20;
inline constexpr size_t kCommandCount = 201;

struct CommandName {
  std::string_view name;
  CommandFamily family;
  CommandHandler run;
};

// Every command: the families' tables one after the other.
std::span<const CommandName> Commands();

// The family of a command name (exact match, case included); nothing for an unknown name.
std::optional<CommandFamily> FamilyOf(std::string_view action);

// Replaces (or, with null, removes) a family: its commands then go to handler, or do nothing. A
// family's own entry puts its rows back.
void SetCommandHandler(CommandFamily family, CommandHandler handler);
// The family's entry (runs the row its name finds), a stand-in, or null for a removed family.
CommandHandler GetCommandHandler(CommandFamily family);

// The page's start-up requests (pageReady, getSequences) and the background commands.
extern const std::span<const CommandRow> kPageStartCommands;
void HandlePageStartCommand(std::string_view action, const nlohmann::json& message);
