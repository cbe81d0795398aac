/*
 * Carries out the page's statistics, log and reset commands, each found by its action name in one
 * table of rows. The page's long-term figures make a round trip: a save turns message fields into
 * the text of stats.json, and a load checks the file against the same key table before placing its
 * bytes unchanged in a message to the page. The other commands act on the program's shared click
 * counters, activity log, store and active profile, and answer with a toast or a new state
 * message.
 */
#include "ui/stats_log_commands.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "engine/click_stats.h"
#include "model/activity_log.h"
#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "store/store.h"
#include "ui/command_frame.h"
#include "ui/file_dialogs.h"
#include "ui/setting_patterns.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"

namespace WebView2Bridge {

namespace {

// The file's keys in order; each is also the saveStats field that fills it.
struct StatsKey {
  std::string_view key;
  bool text;  // a JSON string; else a number
};
// The writer and the checker both walk this table, so a new row changes both. A new number row
// also needs the page to send a value for it: an empty one stops the whole save.
constexpr StatsKey kStatsKeys[] = {
    {"allTimeClicks", false}, {"todayClicks", false}, {"yesterdayClicks", false},    {"todayDate", true},
    {"week", true},           {"weekStart", true},    {"sessions", false},           {"sessionClicksAccum", false},
    {"lastWeekTotal", false}, {"peakSession", false}, {"totalActiveSeconds", false}, {"byDate", true},
};

// Moves the position past a run of digits and tells whether there was at least one; at the end of
// the text it is false. The cast is needed because isdigit is undefined for negative char values.
bool Digits(std::string_view text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  return at > start;
}

// The JSON grammar of a number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  // A leading zero must stand alone: for "01" the position stops at 1, and the length test at the
  // end refuses the text.
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!Digits(text, at)) {
    return false;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!Digits(text, at)) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!Digits(text, at)) return false;
  }
  // Whatever is left over makes the text invalid: "-0.5e+3" is used up completely, "12abc" stops
  // at 2.
  return at == text.size();
}

}  // namespace

std::string StatsProblem(std::string_view bytes) {
  const nlohmann::json stats = JsonRead::ParseOrDiscarded(bytes);
  if (stats.is_discarded()) return "not JSON";
  if (!stats.is_object()) return std::string("a JSON ") + stats.type_name() + ", not an object";
  for (const StatsKey& k : kStatsKeys) {
    const auto it = stats.find(k.key);
    // A missing key is no problem, so "{}" passes; only a key that is present with the wrong kind
    // is reported.
    if (it == stats.end() || (k.text ? it->is_string() : it->is_number())) continue;
    // The first mismatch in table order ends the check, for example: "todayClicks" holds a JSON
    // string.
    return "\"" + std::string(k.key) + "\" holds a JSON " + it->type_name();
  }
  return {};
}

std::optional<std::string> StatsText(const nlohmann::json& message) {
  std::string out = "{";
  for (const StatsKey& k : kStatsKeys) {
    const std::string value = FieldText(message, k.key);
    // The text starts as a lone brace of size 1, so the comma is skipped for the first key only.
    if (out.size() > 1) out += ',';
    out += '"';
    out += k.key;
    out += "\":";
    if (k.text) {
      out += '"' + JsonEscape(value) + '"';
    } else if (IsJsonNumber(value)) {
      // Copied digit for digit, without a detour through a double that could round a large count.
      out += value;
    } else {
      // One bad number gives up the whole text, so SaveStats writes nothing and the file keeps its
      // earlier content.
      return std::nullopt;
    }
  }
  return out + "}";
}

}  // namespace WebView2Bridge

namespace {

using WebView2Bridge::FieldText;

// Write failures reach the user once, as for every data file; the page keeps its own copy.
void SaveStats(const nlohmann::json& message) {
  const std::optional<std::string> text = WebView2Bridge::StatsText(message);
  if (text) DataFiles::Save(WebView2Bridge::kStatsFile, *text, "Failed to write page file: ");
}

// The file goes into the message as it is, so only a JSON object of the file's keys is sent; any
// other content is moved aside, so that the page's figures do not replace it unseen.
void LoadStats() {
  const std::optional<std::string> text =
      DataFiles::ReadSideFile(WebView2Bridge::kStatsFile, WebView2Bridge::kMaxStatsBytes, WebView2Bridge::StatsProblem);
  // Without usable content the page gets no "statsData" message at all, not an empty one.
  if (!text || text->empty()) return;
  WebView2Bridge::PostJson(R"({"type":"statsData","stats":)" + *text + "}");
}

void DownloadLogs() {
  platform::FileDialogOptions options;
  options.title = "Save Logs";
  options.filters = {{"Text Files (*.txt)", {"*.txt"}}, {"All Files", {"*"}}};
  options.suggested_name = "tavrin_logs.txt";
  const std::optional<std::string> path = WebView2Bridge::AskSavePath(options, "txt");
  // Without a path the command ends quietly, with neither a file nor a toast.
  if (!path) return;
  // The log is read only now, after the dialog, so it can include lines added while the dialog was
  // open.
  if (platform::WriteFileReplacing(*path, g_activity_log.DumpText())) {
    ToastQueue::Success("Logs saved");
  } else {
    ToastQueue::Error("Failed to save logs");
  }
}

// The outputs are the profile's work, not settings: they stay.
void ResetAllSettings() {
  WebView2Bridge::ChangeProfileSetting(
      [](Profile& p) {
        // The outputs must be moved out before cfg is overwritten, or they would be lost with it.
        // Only cfg is replaced: the safety limit pair, which sits on the profile itself, keeps its
        // values.
        std::vector<Output> outputs = std::move(p.cfg.outputs);
        p.cfg = ProfileSettings{};
        p.cfg.outputs = std::move(outputs);
      },
      [] { ToastQueue::Success("Settings reset to defaults"); });
}

constexpr CommandRow kRows[] = {
    {"resetStats",
     [](std::string_view, const nlohmann::json&) {
       // This row only raises a flag for a new state message, while clearLogs sends one itself.
       g_click_stats.Reset();
       StateMessage::push_requested = true;
     }},
    {"saveStats", [](std::string_view, const nlohmann::json& message) { SaveStats(message); }},
    {"loadStats", [](std::string_view, const nlohmann::json&) { LoadStats(); }},
    {"save",
     [](std::string_view, const nlohmann::json&) {
       // A failure raises its own error toast.
       if (Store::instance->SaveNow()) ToastQueue::Success("Settings saved");
     }},
    {"clearLogs",
     [](std::string_view, const nlohmann::json&) {
       // Cleared before the send, so that the state message is built after the log was emptied.
       g_activity_log.Clear();
       StateMessage::Send(false);
     }},
    {"downloadLogs", [](std::string_view, const nlohmann::json&) { DownloadLogs(); }},
    {"resetAllSettings", [](std::string_view, const nlohmann::json&) { ResetAllSettings(); }},
};

}  // namespace

// Set at compile time, so code that runs during static initialization elsewhere can already read
// the table.
constinit const std::span<const CommandRow> kStatsLogCommands = kRows;

void HandleStatsLogCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kStatsLogCommands, action, message);
}
