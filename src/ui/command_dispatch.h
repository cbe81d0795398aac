#pragma once
// The page's commands: every name the page may send, the family that carries it out, and the
// handlers the families install.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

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
};

// Every command, in the order the dispatcher matches them.
extern const CommandName kCommands[kCommandCount];

// The family of a command name (exact match, case included); nothing for an unknown name.
std::optional<CommandFamily> FamilyOf(std::string_view action);

// A family's entry: the command name and the parsed message. Runs on the UI thread.
using CommandHandler = void (*)(std::string_view action, const nlohmann::json& message);

// Installs (or, with null, removes) a family's handler; a family without one does nothing.
void SetCommandHandler(CommandFamily family, CommandHandler handler);
CommandHandler GetCommandHandler(CommandFamily family);

// The page's start-up requests (pageReady, getSequences) and the background commands.
void HandlePageStartCommand(std::string_view action, const nlohmann::json& message);
