#include "ui/recording_commands.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/activity_log.h"
#include "sequence/seq_record.h"
#include "store/profile_switch.h"
#include "ui/command_frame.h"
#include "ui/seq_command_fields.h"
#include "ui/state_message.h"

namespace {

using WebView2Bridge::FieldText;

// An option is on unless the page says exactly "false"; a missing one is on.
bool Option(const nlohmann::json& message, std::string_view key) { return FieldText(message, key) != "false"; }

void RecordStart(const nlohmann::json& message) {
  const std::string id = FieldText(message, "id");
  const bool cap_move = Option(message, "cap_move");
  const bool cap_click = Option(message, "cap_click");
  const bool cap_keys = Option(message, "cap_keys");
  const bool cap_delays = Option(message, "cap_delays");
  const int32_t min_delay_ms = WebView2Bridge::IntField(message, "min_delay_ms").value_or(1);
  SeqRecord::Start(id, cap_move, cap_click, cap_keys, cap_delays, min_delay_ms);
  // Logged also when a recording was already running: that one goes on into its own sequence.
  LogSession("Recording started for sequence: " + id);
  StateMessage::Send(false);
}

// The target is the sequence the recording was started for; a recording whose sequence has gone
// meanwhile, or that caught nothing, leaves no trace.
void RecordStop(const nlohmann::json& message) {
  const bool append = WebView2Bridge::ToFlag(FieldText(message, "append"));
  std::vector<SeqAction> steps = SeqRecord::Stop();
  const std::string id = SeqRecord::seq_id;
  const size_t count = steps.size();
  if (SeqRecord::StoreSteps(id, std::move(steps), append)) {
    LogSession("Recording stopped \xE2\x80\x94 " + std::to_string(count) + " actions captured");
  }
  NotifyConfigChanged();
}

constexpr CommandRow kRows[] = {
    {"seqRecordStart", [](std::string_view, const nlohmann::json& message) { RecordStart(message); }},
    {"seqRecordStop", [](std::string_view, const nlohmann::json& message) { RecordStop(message); }},
};

}  // namespace

constinit const std::span<const CommandRow> kRecordingCommands = kRows;

void HandleRecordingCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kRecordingCommands, action, message);
}
