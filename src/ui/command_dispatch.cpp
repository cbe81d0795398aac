// Page command dispatch: parse, find the command's family, run its handler.
#include "ui/command_dispatch.h"

#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/diag_log.h"
#include "model/json_read.h"
#include "model/toast_queue.h"
#include "ui/app_setting_commands.h"
#include "ui/appearance_commands.h"
#include "ui/backup_commands.h"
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

const CommandName kCommands[kCommandCount] = {
    {"start", CommandFamily::kWindowApp},
    {"stop", CommandFamily::kWindowApp},
    {"statsPadFocus", CommandFamily::kWindowApp},
    {"backupExport", CommandFamily::kBackupSnapshot},
    {"backupImport", CommandFamily::kBackupSnapshot},
    {"getConfigSnapshots", CommandFamily::kBackupSnapshot},
    {"restoreConfigSnapshot", CommandFamily::kBackupSnapshot},
    {"switchProfile", CommandFamily::kProfile},
    {"seqUndoEdit", CommandFamily::kUndoRedo},
    {"seqRedoEdit", CommandFamily::kUndoRedo},
    {"setAntiAfk", CommandFamily::kAppSettings},
    {"setTrackStatistics", CommandFamily::kAppSettings},
    {"setAutoRunOnLaunch", CommandFamily::kAppSettings},
    {"setShowNotifications", CommandFamily::kAppSettings},
    {"setAutoSaveProfiles", CommandFamily::kAppSettings},
    {"setAutoSaveInterval", CommandFamily::kAppSettings},
    {"setRememberWindowPos", CommandFamily::kProfileSettings},
    {"setUseRdtsc", CommandFamily::kProfileSettings},
    {"setOutputEnabled", CommandFamily::kOutput},
    {"setOutputCPS", CommandFamily::kOutput},
    {"setOSD", CommandFamily::kProfileSettings},
    {"pageReady", CommandFamily::kBackgroundPageStart},
    {"getSequences", CommandFamily::kBackgroundPageStart},
    {"requestBgImageDataUrl", CommandFamily::kBackgroundPageStart},
    {"bgUploadBegin", CommandFamily::kBackgroundPageStart},
    {"bgUploadChunk", CommandFamily::kBackgroundPageStart},
    {"bgUploadEnd", CommandFamily::kBackgroundPageStart},
    {"bgLibGet", CommandFamily::kBackgroundPageStart},
    {"bgLibThumb", CommandFamily::kBackgroundPageStart},
    {"bgLibActivate", CommandFamily::kBackgroundPageStart},
    {"bgLibDelete", CommandFamily::kBackgroundPageStart},
    {"outputExportAll", CommandFamily::kOutputBundle},
    {"outputImportAll", CommandFamily::kOutputBundle},
    {"addOutput", CommandFamily::kOutput},
    {"outputDuplicate", CommandFamily::kOutput},
    {"deleteOutput", CommandFamily::kOutput},
    {"resetStats", CommandFamily::kStatsLogReset},
    {"saveStats", CommandFamily::kStatsLogReset},
    {"loadStats", CommandFamily::kStatsLogReset},
    {"save", CommandFamily::kStatsLogReset},
    {"addWindowCpsRule", CommandFamily::kAppSettings},
    {"removeWindowCpsRule", CommandFamily::kAppSettings},
    {"toggleWindowCpsRule", CommandFamily::kAppSettings},
    {"editWindowCpsRule", CommandFamily::kAppSettings},
    {"setAlwaysOnTop", CommandFamily::kProfileSettings},
    {"setHideTray", CommandFamily::kProfileSettings},
    {"setInjectionMethod", CommandFamily::kProfileSettings},
    {"deleteAppearancePreset", CommandFamily::kAppearance},
    {"addProfile", CommandFamily::kProfile},
    {"renameProfile", CommandFamily::kProfile},
    {"duplicateProfile", CommandFamily::kProfile},
    {"deleteProfile", CommandFamily::kProfile},
    {"deleteGameProfile", CommandFamily::kProfile},
    {"setGameProfileEnabled", CommandFamily::kProfile},
    {"setTargetWindow", CommandFamily::kProfileSettings},
    {"setFocusAutoPause", CommandFamily::kProfileSettings},
    {"setOSDShowAlways", CommandFamily::kProfileSettings},
    {"setOSDPosition", CommandFamily::kProfileSettings},
    {"setSafetyLimit", CommandFamily::kProfileSettings},
    {"setSafetyLimitEnabled", CommandFamily::kProfileSettings},
    {"setLaunchHidden", CommandFamily::kProfileSettings},
    {"setStartMinimized", CommandFamily::kProfileSettings},
    {"setStartWithWindows", CommandFamily::kAppSettings},
    {"startKeyCapture", CommandFamily::kProfileSettings},
    {"cancelKeyCapture", CommandFamily::kProfileSettings},
    {"setOutputName", CommandFamily::kOutput},
    {"setOutputDotColor", CommandFamily::kOutput},
    {"setOutputGroup", CommandFamily::kOutput},
    {"setOutputKey", CommandFamily::kOutput},
    {"setOutputLockKey", CommandFamily::kOutput},
    {"setOutputActivationKey", CommandFamily::kOutput},
    {"setOutputHoldMode", CommandFamily::kOutput},
    {"setOutputClickMode", CommandFamily::kOutput},
    {"setOutputBurst", CommandFamily::kOutput},
    {"setOutputBoost", CommandFamily::kOutput},
    {"setOutputJitter", CommandFamily::kOutput},
    {"setOutputAutoStop", CommandFamily::kOutput},
    {"setOutputStagger", CommandFamily::kOutput},
    {"setOutputHumanization", CommandFamily::kOutput},
    {"setOutputDrift", CommandFamily::kOutput},
    {"setOutputCPSSequence", CommandFamily::kOutput},
    {"setOutputMouseDownOnly", CommandFamily::kOutput},
    {"setOutputDragClick", CommandFamily::kOutput},
    {"setOutputButterfly", CommandFamily::kOutput},
    {"setOutputCursorLock", CommandFamily::kOutput},
    {"setOutputScrollKind", CommandFamily::kOutput},
    {"setOutputScrollAmount", CommandFamily::kOutput},
    {"setOutputRegionGuard", CommandFamily::kOutput},
    {"setOutputIdleTrigger", CommandFamily::kOutput},
    {"setOutputClipboard", CommandFamily::kOutput},
    {"setOutputWarmup", CommandFamily::kOutput},
    {"setOutputRhythm", CommandFamily::kOutput},
    {"setOutputDriftPercent", CommandFamily::kOutput},
    {"setOutputPatternRandom", CommandFamily::kOutput},
    {"setOutputMultiClickGap", CommandFamily::kOutput},
    {"setOutputDragReinject", CommandFamily::kOutput},
    {"setOutputOffsetMs", CommandFamily::kOutput},
    {"setOutputChordModifier", CommandFamily::kOutput},
    {"setOutputMicroDrift", CommandFamily::kOutput},
    {"setOutputVariableHold", CommandFamily::kOutput},
    {"setOutputAdaptiveCPS", CommandFamily::kOutput},
    {"setCustomAccent", CommandFamily::kAppearance},
    {"setUseCustomAccent", CommandFamily::kAppearance},
    {"setUIOpacity", CommandFamily::kAppearance},
    {"setOverlayOpacity", CommandFamily::kAppearance},
    {"setOverlayColors", CommandFamily::kAppearance},
    {"setBgImage", CommandFamily::kBackgroundPageStart},
    {"setCustomFont", CommandFamily::kUiFiles},
    {"saveUiPrefs", CommandFamily::kUiFiles},
    {"getUiPrefs", CommandFamily::kUiFiles},
    {"getCustomFont", CommandFamily::kUiFiles},
    {"setLastPage", CommandFamily::kAppearance},
    {"setStartPage", CommandFamily::kAppearance},
    {"setRestoreLastPage", CommandFamily::kAppearance},
    {"setUiFps", CommandFamily::kAppearance},
    {"setUIScale", CommandFamily::kAppearance},
    {"clearLogs", CommandFamily::kStatsLogReset},
    {"downloadLogs", CommandFamily::kStatsLogReset},
    {"seqCreate", CommandFamily::kSeqList},
    {"seqDelete", CommandFamily::kSeqList},
    {"seqDuplicate", CommandFamily::kSeqList},
    {"seqRename", CommandFamily::kSeqList},
    {"seqSetTrigger", CommandFamily::kSeqList},
    {"seqSetSettings", CommandFamily::kSeqList},
    {"seqSetLoop", CommandFamily::kSeqList},
    {"seqSetActivationMode", CommandFamily::kSeqList},
    {"seqSetEnabled", CommandFamily::kSeqList},
    {"seqAddAction", CommandFamily::kStepEdit},
    {"seqEditAction", CommandFamily::kStepEdit},
    {"startClickPick", CommandFamily::kPickCapture},
    {"startRegionPick", CommandFamily::kPickCapture},
    {"seqCaptureImageTemplate", CommandFamily::kPickCapture},
    {"seqGetActionPixels", CommandFamily::kPickCapture},
    {"diagLog", CommandFamily::kWindowApp},
    {"seqColorTest", CommandFamily::kSeqRun},
    {"seqImageTest", CommandFamily::kSeqRun},
    {"seqOcrTest", CommandFamily::kSeqRun},
    {"seqDuplicateAction", CommandFamily::kSeqList},
    {"seqDeleteAction", CommandFamily::kSeqList},
    {"seqMoveAction", CommandFamily::kSeqList},
    {"seqRun", CommandFamily::kSeqRun},
    {"seqTestStep", CommandFamily::kSeqRun},
    {"seqStop", CommandFamily::kSeqRun},
    {"seqPause", CommandFamily::kSeqRun},
    {"seqStopAll", CommandFamily::kSeqRun},
    {"seqSetSelected", CommandFamily::kSeqRun},
    {"setSeqPlayAllHotkey", CommandFamily::kProfileSettings},
    {"setSeqStopAllHotkey", CommandFamily::kProfileSettings},
    {"setSeqRunSelectedHotkey", CommandFamily::kProfileSettings},
    {"setSeqRecordHotkey", CommandFamily::kProfileSettings},
    {"setColorPickPosHotkey", CommandFamily::kProfileSettings},
    {"setColorPickColorHotkey", CommandFamily::kProfileSettings},
    {"setSeqPauseHotkey", CommandFamily::kProfileSettings},
    {"setSeqMinimizeOnRun", CommandFamily::kProfileSettings},
    {"seqImportAll", CommandFamily::kSeqExport},
    {"seqExportAll", CommandFamily::kSeqExport},
    {"seqRecordStart", CommandFamily::kRecording},
    {"seqRecordStop", CommandFamily::kRecording},
    {"seqExport", CommandFamily::kSeqExport},
    {"importProfile", CommandFamily::kProfile},
    {"exportProfile", CommandFamily::kProfile},
    {"setBgOpacity", CommandFamily::kBackgroundPageStart},
    {"setIconOpacity", CommandFamily::kAppSettings},
    {"getMonitors", CommandFamily::kAppSettings},
    {"getSeqActivityOsd", CommandFamily::kAppSettings},
    {"setMonitorRedirect", CommandFamily::kAppSettings},
    {"setCpsOsdMonitor", CommandFamily::kAppSettings},
    {"setSeqActivityOsdMonitor", CommandFamily::kAppSettings},
    {"setSeqActivityOsd", CommandFamily::kAppSettings},
    {"setSeqActivityOsdPosition", CommandFamily::kAppSettings},
    {"setBgAnimType", CommandFamily::kBackgroundPageStart},
    {"setTextGradient", CommandFamily::kAppearance},
    {"exportAppearancePreset", CommandFamily::kAppearance},
    {"close", CommandFamily::kWindowApp},
    {"minimize", CommandFamily::kWindowApp},
    {"maximize", CommandFamily::kWindowApp},
    {"setMaximizeBtnRect", CommandFamily::kWindowApp},
    {"snapWindow", CommandFamily::kWindowApp},
    {"startDrag", CommandFamily::kWindowApp},
    {"startResize", CommandFamily::kWindowApp},
    {"evalTriggers", CommandFamily::kTrigger},
    {"setToggleHotkey", CommandFamily::kProfileSettings},
    {"setEmergencyStop", CommandFamily::kProfileSettings},
    {"setShowWindowHotkey", CommandFamily::kProfileSettings},
    {"setProfileCycleHotkey", CommandFamily::kProfileSettings},
    {"setAutoSwitchProfiles", CommandFamily::kProfileSettings},
    {"copyToClipboard", CommandFamily::kWindowApp},
    {"openLogFolder", CommandFamily::kWindowApp},
    {"openExternal", CommandFamily::kWindowApp},
    {"nudgeMouse", CommandFamily::kWindowApp},
    {"resetAllSettings", CommandFamily::kStatsLogReset},
    {"runLatencyProfile", CommandFamily::kWindowApp},
    {"showCpuInfo", CommandFamily::kWindowApp},
    {"exportAllData", CommandFamily::kDataExport},
    {"exportSession", CommandFamily::kDataExport},
    {"importAllData", CommandFamily::kDataExport},
    {"removeProfile", CommandFamily::kProfile},
    {"addGameProfileRule", CommandFamily::kProfile},
    {"setTriggerChords", CommandFamily::kTrigger},
    {"saveTriggers", CommandFamily::kTrigger},
    {"getTriggers", CommandFamily::kTrigger},
};

namespace {

std::array<CommandHandler, kCommandFamilyCount>& Handlers() {
  static std::array<CommandHandler, kCommandFamilyCount> handlers = [] {
    std::array<CommandHandler, kCommandFamilyCount> initial{};
    initial[static_cast<size_t>(CommandFamily::kBackgroundPageStart)] = &HandlePageStartCommand;
    initial[static_cast<size_t>(CommandFamily::kOutput)] = &HandleOutputCommand;
    initial[static_cast<size_t>(CommandFamily::kSeqRun)] = &HandleSeqRunCommand;
    initial[static_cast<size_t>(CommandFamily::kPickCapture)] = &HandlePickCaptureCommand;
    initial[static_cast<size_t>(CommandFamily::kRecording)] = &HandleRecordingCommand;
    initial[static_cast<size_t>(CommandFamily::kSeqList)] = &HandleSeqListCommand;
    initial[static_cast<size_t>(CommandFamily::kStepEdit)] = &HandleStepEditCommand;
    initial[static_cast<size_t>(CommandFamily::kUndoRedo)] = &HandleSeqUndoCommand;
    initial[static_cast<size_t>(CommandFamily::kSeqExport)] = &HandleSeqExportCommand;
    initial[static_cast<size_t>(CommandFamily::kProfileSettings)] = &HandleProfileSettingCommand;
    initial[static_cast<size_t>(CommandFamily::kWindowApp)] = &HandleWindowAppCommand;
    initial[static_cast<size_t>(CommandFamily::kUiFiles)] = &HandleUiFilesCommand;
    initial[static_cast<size_t>(CommandFamily::kBackupSnapshot)] = &HandleBackupCommand;
    initial[static_cast<size_t>(CommandFamily::kDataExport)] = &HandleDataExportCommand;
    initial[static_cast<size_t>(CommandFamily::kOutputBundle)] = &HandleOutputBundleCommand;
    initial[static_cast<size_t>(CommandFamily::kProfile)] = &HandleProfileCommand;
    initial[static_cast<size_t>(CommandFamily::kAppSettings)] = &HandleAppSettingCommand;
    initial[static_cast<size_t>(CommandFamily::kAppearance)] = &HandleAppearanceCommand;
    initial[static_cast<size_t>(CommandFamily::kStatsLogReset)] = &HandleStatsLogCommand;
    initial[static_cast<size_t>(CommandFamily::kTrigger)] = &HandleTriggerCommand;
    return initial;
  }();
  return handlers;
}

}  // namespace

std::optional<CommandFamily> FamilyOf(std::string_view action) {
  static const std::unordered_map<std::string_view, CommandFamily> by_name = [] {
    std::unordered_map<std::string_view, CommandFamily> map;
    for (const CommandName& command : kCommands) map.emplace(command.name, command.family);
    return map;
  }();
  const auto it = by_name.find(action);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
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

// The commands that read or write a file the user chooses in a dialog.
bool IsFileAction(std::string_view action, CommandFamily family) {
  switch (family) {
    case CommandFamily::kBackupSnapshot:
    case CommandFamily::kDataExport:
    case CommandFamily::kOutputBundle:
    case CommandFamily::kSeqExport: return true;
    default:
      return action == "importProfile" || action == "exportProfile" || action == "downloadLogs" ||
             action == "exportAppearancePreset";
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
  const std::optional<CommandFamily> family = FamilyOf(action);
  if (!family) return;
  if (const std::optional<std::string> refusal = FieldRefusal(action, message)) {
    DiagLog::Write(1, "Page command \"" + action + "\" refused: a field is too large");
    // The page's own diagnostic lines are not the user's doing.
    if (action != "diagLog") ToastQueue::Error(*refusal);
    return;
  }
  const CommandHandler handler = GetCommandHandler(*family);
  if (!handler) return;
  StateMessage::NotePageCommand();
  // A file action's outcome is shown whatever the notifications switch says.
  std::optional<ToastQueue::AnswerScope> answering;
  if (IsFileAction(action, *family)) answering.emplace();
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
