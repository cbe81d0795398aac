/*
 * Writes sequences to a file the user picks, and takes them in from a file or from JSON text the
 * page sends. Commands arrive through the row table, and the ones that need a dialog first claim a
 * shared flag. Exporting one sequence also carries the sequences it links to, wrapped in an
 * object, while exporting all writes a bare array. Results and errors are reported to the user,
 * but a cancelled dialog ends the command silently.
 */
#include "ui/seq_export_commands.h"

#include <atomic>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/input_sender.h"
#include "model/activity_log.h"
#include "model/json_read.h"
#include "model/sequence_store.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "platform/window.h"
#include "store/seq_import.h"
#include "store/seq_library.h"
#include "ui/command_frame.h"
#include "ui/field_limits.h"
#include "ui/webview2_bridge.h"

namespace {

using WebView2Bridge::FieldText;

// Set while one of these commands has a file dialog open. The dialog keeps the UI thread's
// messages flowing, so the page's next command can arrive while it waits; a second dialog
// command then does nothing.
std::atomic<bool> s_dialog_open{false};

// Claims s_dialog_open until the command returns. The exchange sets the flag and yields its old
// value in one step, so only the object that found it false holds it. Only that object clears it,
// or a refused command would release the flag while the first dialog is still open.
class DialogFlag {
 public:
  DialogFlag() : held_(!s_dialog_open.exchange(true)) {}
  ~DialogFlag() {
    if (held_) s_dialog_open.store(false);
  }
  DialogFlag(const DialogFlag&) = delete;
  DialogFlag& operator=(const DialogFlag&) = delete;
  // False when another command's dialog is open.
  bool held() const { return held_; }

 private:
  bool held_;
};

platform::FileDialogOptions DialogOptions(std::string title, platform::FileFilter filter,
                                          std::string suggested_name = {}) {
  platform::FileDialogOptions options;
  options.owner = InputSender::OwnWindow();
  options.title = std::move(title);
  options.filters.push_back(std::move(filter));
  options.suggested_name = std::move(suggested_name);
  return options;
}

// The dump throws on text that is not valid UTF-8, so callers run this inside their try block.
std::string ToText(const std::vector<Sequence>& sequences, bool wrapped) {
  nlohmann::json array = nlohmann::json::array();
  for (const Sequence& s : sequences) array.push_back(s.ToJson());
  if (!wrapped) return array.dump(2);
  nlohmann::json root = nlohmann::json::object();
  root["sequences"] = std::move(array);
  return root.dump(2);
}

void ExportAll() {
  const DialogFlag flag;
  if (!flag.held()) return;
  const std::optional<std::string> path = platform::ShowSaveFileDialog(
      DialogOptions("Export All Sequences", {"Sequence Bundle (*.qseqs)", {"*.qseqs"}}, "sequences.qseqs"));
  if (!path) return;
  try {
    // Copied after the dialog closes, so edits made while it was open are in the file.
    const std::vector<Sequence> all = g_seq_library.CopyAll();
    WebView2Bridge::WriteViaTemp(*path, ToText(all, false));
    const std::string done = "Exported " + std::to_string(all.size()) + " sequence(s)";
    g_activity_log.Add(LogLevel::Config, done);
    ToastQueue::Success(done);
  } catch (const std::exception& e) {
    ToastQueue::Error(std::string("Failed to export sequences: ") + e.what());
  }
}

// The sequence, then every sequence that its run and stop steps reach, each once however often
// or circularly it is reached. Depth first from the last such step; ids that name no sequence
// are passed over.
std::vector<Sequence> WithLinked(const std::string& id) {
  // A stack, not a queue: if A runs B and then C, C is taken first and the result is A, C, B.
  std::vector<std::string> pending{id};
  std::set<std::string> seen;
  std::vector<Sequence> out;
  while (!pending.empty()) {
    const std::string next = std::move(pending.back());
    pending.pop_back();
    // An id can be pending twice, for example when A runs B in two steps, because it counts as
    // seen only here. This test is what keeps duplicates and endless loops out; the check before
    // push_back merely saves work.
    if (!seen.insert(next).second) continue;
    std::optional<Sequence> sequence = g_seq_library.FindById(next);
    if (!sequence) continue;
    for (const SeqAction& a : sequence->actions) {
      const bool links = a.type == SeqActionType::RunSequence || a.type == SeqActionType::StopSequence;
      if (links && !a.play_seq_id.empty() && !seen.contains(a.play_seq_id)) pending.push_back(a.play_seq_id);
    }
    // Moved out only after the loop, which still reads its actions.
    out.push_back(std::move(*sequence));
  }
  return out;
}

// 1 gives " (+1 linked sequence)" and 3 gives " (+3 linked sequences)".
std::string LinkedSuffix(size_t linked) {
  if (linked == 0) return {};
  return " (+" + std::to_string(linked) + " linked sequence" + (linked > 1 ? "s" : "") + ")";
}

void ExportOne(const nlohmann::json& message) {
  const DialogFlag flag;
  if (!flag.held()) return;
  // Looked up before the dialog, which needs the name for its suggestion, so an unknown id never
  // asks for a path.
  const std::optional<Sequence> sequence = g_seq_library.FindById(FieldText(message, "id"));
  if (!sequence) {
    ToastQueue::Error("Sequence not found");
    return;
  }
  // Collected before the dialog opens, so the file holds the sequences as they were when the
  // export was asked for.
  const std::vector<Sequence> list = WithLinked(sequence->id);
  const std::optional<std::string> path =
      platform::ShowSaveFileDialog(DialogOptions("Export Sequence", {"Sequence Files (*.qseq)", {"*.qseq"}},
                                                 WebView2Bridge::SuggestedFileName(sequence->name, ".qseq")));
  if (!path) return;
  try {
    WebView2Bridge::WriteViaTemp(*path, ToText(list, true));
    // The list includes the named sequence itself, so a list of three means two linked ones.
    const std::string what = sequence->name + LinkedSuffix(list.size() - 1);
    g_activity_log.Add(LogLevel::Config, "Sequence exported: " + what);
    ToastQueue::Success("Exported: " + what);
  } catch (const std::exception& e) {
    LogError(std::string("Failed to export sequence: ") + e.what());
    ToastQueue::Error(std::string("Export failed: ") + e.what());
  }
}

// Both import routes end here. Text that does not parse, or a value that ImportRefusal objects to,
// is reported and never reaches ImportSequences.
void ImportText(std::string_view text) {
  nlohmann::json value;
  try {
    value = JsonRead::Parse(WebView2Bridge::StripBom(text));
  } catch (const std::exception& e) {
    ReportImportFailure(e.what());
    return;
  }
  if (const std::optional<std::string> refusal = WebView2Bridge::ImportRefusal(value)) {
    ToastQueue::Error(*refusal);
    return;
  }
  ImportSequences(value);
}

void ImportAll(const nlohmann::json& message) {
  const std::string json = FieldText(message, "json");
  // Text in the message needs no dialog, so this route skips the flag and works even while another
  // command's dialog is open.
  if (!json.empty()) {
    ImportText(json);
    return;
  }
  const DialogFlag flag;
  if (!flag.held()) return;
  platform::FileDialogOptions options = DialogOptions(
      "Import All Sequences", {"Sequence Files (*.qseqs;*.qseq;*.json)", {"*.qseqs", "*.qseq", "*.json"}});
  options.filters.push_back({"All Files", {"*"}});
  const std::optional<std::string> path = platform::ShowOpenFileDialog(options);
  if (!path) return;
  std::string bytes, refusal;
  const platform::ReadResult read = WebView2Bridge::ReadImportFile(*path, bytes, refusal);
  // Only this result shows the text that ReadImportFile put in refusal; other failures share one
  // general message.
  if (read == platform::ReadResult::TooLarge) {
    ToastQueue::Error(refusal);
    return;
  }
  if (read != platform::ReadResult::Ok) {
    ReportImportFailure("could not open file");
    return;
  }
  ImportText(bytes);
}

constexpr CommandRow kRows[] = {
    {"seqImportAll", [](std::string_view, const nlohmann::json& message) { ImportAll(message); }},
    {"seqExportAll", [](std::string_view, const nlohmann::json&) { ExportAll(); }},
    {"seqExport", [](std::string_view, const nlohmann::json& message) { ExportOne(message); }},
};

}  // namespace

// Initialized at compile time, so static initializers in other files can already read the table.
constinit const std::span<const CommandRow> kSeqExportCommands = kRows;

void HandleSeqExportCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kSeqExportCommands, action, message);
}
