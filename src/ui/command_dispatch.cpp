// Page command dispatch: parse, find the command's family, run its handler.
#include "ui/command_dispatch.h"

#include <array>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/diag_log.h"
#include "model/json_read.h"
#include "model/toast_queue.h"
#include "ui/app_setting_commands.h"
#include "ui/appearance_commands.h"
#include "ui/backup_commands.h"
#include "ui/command_frame.h"
#include "ui/data_export_commands.h"
#include "ui/field_limits.h"
#include "ui/output_bundle_commands.h"
#include "ui/output_commands.h"
#include "ui/pick_capture_commands.h"
#include "ui/profile_commands.h"
#include "ui/profile_setting_commands.h"
#include "ui/recording_commands.h"
#include "ui/seq_export_commands.h"
#include "ui/seq_list_commands.h"
#include "ui/seq_run_commands.h"
#include "ui/seq_undo_commands.h"
#include "ui/state_message.h"
#include "ui/stats_log_commands.h"
#include "ui/step_edit_commands.h"
#include "ui/trigger_commands.h"
#include "ui/ui_files.h"
#include "ui/webview2_bridge.h"
#include "ui/window_app_commands.h"

namespace {

struct Family {
  CommandFamily family;
  CommandHandler entry;
  const std::span<const CommandRow>& rows;
};

// Each family with its entry and its table, in the enum's order.
constexpr Family kFamilies[] = {
    {CommandFamily::kWindowApp, &HandleWindowAppCommand, kWindowAppCommands},
    {CommandFamily::kStatsLogReset, &HandleStatsLogCommand, kStatsLogCommands},
    {CommandFamily::kBackupSnapshot, &HandleBackupCommand, kBackupCommands},
    {CommandFamily::kDataExport, &HandleDataExportCommand, kDataExportCommands},
    {CommandFamily::kAppSettings, &HandleAppSettingCommand, kAppSettingCommands},
    {CommandFamily::kProfileSettings, &HandleProfileSettingCommand, kProfileSettingCommands},
    {CommandFamily::kOutput, &HandleOutputCommand, kOutputCommands},
    {CommandFamily::kOutputBundle, &HandleOutputBundleCommand, kOutputBundleCommands},
    {CommandFamily::kProfile, &HandleProfileCommand, kProfileCommands},
    {CommandFamily::kSeqRun, &HandleSeqRunCommand, kSeqRunCommands},
    {CommandFamily::kPickCapture, &HandlePickCaptureCommand, kPickCaptureCommands},
    {CommandFamily::kRecording, &HandleRecordingCommand, kRecordingCommands},
    {CommandFamily::kTrigger, &HandleTriggerCommand, kTriggerCommands},
    {CommandFamily::kStepEdit, &HandleStepEditCommand, kStepEditCommands},
    {CommandFamily::kSeqList, &HandleSeqListCommand, kSeqListCommands},
    {CommandFamily::kUndoRedo, &HandleSeqUndoCommand, kSeqUndoCommands},
    {CommandFamily::kSeqExport, &HandleSeqExportCommand, kSeqExportCommands},
    {CommandFamily::kUiFiles, &HandleUiFilesCommand, kUiFilesCommands},
    {CommandFamily::kBackgroundPageStart, &HandlePageStartCommand, kPageStartCommands},
    {CommandFamily::kAppearance, &HandleAppearanceCommand, kAppearanceCommands},
};

// A family out of its place would send its commands to another family's stand-in.
constexpr bool FamiliesFollowTheEnum() {
  for (size_t f = 0; f < std::size(kFamilies); ++f) {
    if (static_cast<size_t>(kFamilies[f].family) != f) return false;
  }
  return std::size(kFamilies) == kCommandFamilyCount;
}
static_assert(FamiliesFollowTheEnum());

const Family& FamilyRow(CommandFamily family) { return kFamilies[static_cast<size_t>(family)]; }

std::array<CommandHandler, kCommandFamilyCount>& Handlers() {
  static std::array<CommandHandler, kCommandFamilyCount> handlers = [] {
    std::array<CommandHandler, kCommandFamilyCount> initial{};
    for (size_t f = 0; f < kCommandFamilyCount; ++f) initial[f] = kFamilies[f].entry;
    return initial;
  }();
  return handlers;
}

const std::unordered_map<std::string_view, const CommandName*>& ByName() {
  static const std::unordered_map<std::string_view, const CommandName*> by_name = [] {
    std::unordered_map<std::string_view, const CommandName*> map;
    for (const CommandName& command : Commands()) map.emplace(command.name, &command);
    return map;
  }();
  return by_name;
}

}  // namespace

void RunCommandRow(std::span<const CommandRow> rows, std::string_view action, const nlohmann::json& message) {
  for (const CommandRow& row : rows) {
    if (row.name == action) return row.run(action, message);
  }
}

std::span<const CommandName> Commands() {
  static const std::vector<CommandName> commands = [] {
    std::vector<CommandName> all;
    for (const Family& family : kFamilies) {
      for (const CommandRow& row : family.rows) all.push_back({row.name, family.family, row.run});
    }
    return all;
  }();
  return commands;
}

std::optional<CommandFamily> FamilyOf(std::string_view action) {
  const auto it = ByName().find(action);
  if (it == ByName().end()) return std::nullopt;
  return it->second->family;
}

void SetCommandHandler(CommandFamily family, CommandHandler handler) {
  Handlers()[static_cast<size_t>(family)] = handler;
}

CommandHandler GetCommandHandler(CommandFamily family) { return Handlers()[static_cast<size_t>(family)]; }

namespace WebView2Bridge {

namespace {

// What went wrong, by the kind of error only: the messages of conversion and parse errors can
// quote the page's field values, which stay out of the log.
std::string FailureKind() {
  try {
    throw;
  } catch (const nlohmann::json::exception& e) {
    return "JSON error " + std::to_string(e.id);
  } catch (const std::invalid_argument&) {
    return "a field that is not a number";
  } catch (const std::out_of_range&) {
    return "a value out of range";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception&) {
    return "an internal error";
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace

void HandleRawMessage(const std::string& text) {
  // Far past what its command carries, a message would freeze the page while it is parsed.
  if (const std::optional<std::string> refusal = MessageRefusal(text)) {
    DiagLog::Write(1, "Page message refused: " + SizeText(text.size()));
    ToastQueue::Error(*refusal);
    return;
  }
  // A text that is not JSON, or nests deeper than any command, reads as an empty message and
  // does nothing.
  const nlohmann::json message = JsonRead::ParseOrDiscarded(text);
  if (message.is_discarded()) {
    DiagLog::Write(1, "Page message ignored: not JSON (" + std::to_string(text.size()) + " bytes)");
    return;
  }
  const std::string action = FieldText(message, "action");
  const auto found = ByName().find(action);
  if (found == ByName().end()) return;
  const CommandName& command = *found->second;
  if (const std::optional<std::string> refusal = FieldRefusal(action, message)) {
    DiagLog::Write(1, "Page command \"" + action + "\" refused: a field is too large");
    // The page's own diagnostic lines are not the user's doing.
    if (action != "diagLog") ToastQueue::Error(*refusal);
    return;
  }
  const CommandHandler installed = GetCommandHandler(command.family);
  if (!installed) return;
  // The family's own entry would look the name up again; its row is already found.
  const CommandHandler handler = installed == FamilyRow(command.family).entry ? command.run : installed;
  StateMessage::NotePageCommand();
  // The command answers the user's own action (a save it makes reports each failure).
  const ToastQueue::AnswerScope answering;
  try {
    handler(action, message);
  } catch (...) {
    // Only a listed command gets here, so its name is one of ours, never the page's text.
    DiagLog::Write(2, "Page command \"" + action + "\" failed: " + FailureKind());
    throw;
  }
  // The command's toasts (an export's "saved", an import's count) go out with the main loop's
  // next block, whatever the window's place.
  if (g_toast_manager.Size() > 0) StateMessage::push_requested = true;
}

}  // namespace WebView2Bridge
