/*
 * Saves the current profile's outputs as a JSON array and appends the outputs of such a file, or
 * of text sent by the page, to the current profile. An import works on a copy of the profile and
 * commits it once at the end, so an exception on the way leaves the stored profile as it was. The
 * parsing helpers report bad input by throwing, and ImportAll turns that into a log line and a
 * toast.
 */
#include "ui/output_bundle_commands.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/activity_log.h"
#include "model/json_read.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "store/profile_switch.h"
#include "store/store.h"
#include "ui/command_frame.h"
#include "ui/field_limits.h"
#include "ui/file_dialogs.h"

namespace {

const platform::FileFilter kBundleFilter = {"Output Bundle (*.qouts)", {"*.qouts"}};

void ExportAll() {
  // Copied before the dialog opens, so the file holds the outputs as they were when the command
  // came, and an empty list is reported without asking for a path.
  const std::vector<Output> outputs = Store::instance->CopyCurrentSettings().cfg.outputs;
  if (outputs.empty()) {
    g_toast_manager.Push("No outputs to export", 0);
    return;
  }
  const std::optional<std::string> path =
      WebView2Bridge::AskSavePath("Export All Outputs", {kBundleFilter}, "outputs.qouts");
  if (!path) return;
  try {
    nlohmann::json array = nlohmann::json::array();
    for (const Output& o : outputs) array.push_back(o.ToJson());
    WebView2Bridge::WriteViaTemp(*path, array.dump(2));
    const std::string done = "Exported " + std::to_string(array.size()) + " output(s)";
    g_activity_log.Add(LogLevel::Config, done);
    ToastQueue::Success(done);
  } catch (const std::exception& e) {
    ToastQueue::Error(std::string("Failed to export outputs: ") + e.what());
  }
}

// The elements of a bundle: an array, an object's "outputs" array, or one output object.
std::vector<const nlohmann::json*> BundleItems(const nlohmann::json& document) {
  // The pointers refer into document, which must outlive the returned list.
  std::vector<const nlohmann::json*> items;
  const nlohmann::json* list = &document;
  if (document.is_object()) {
    const auto it = document.find("outputs");
    // An object without an "outputs" array is taken as a single output itself, so {"name":"A"}
    // yields one item.
    if (it == document.end() || !it->is_array()) return {&document};
    list = &*it;
  } else if (!document.is_array()) {
    throw std::runtime_error("not a valid output file");
  }
  for (const nlohmann::json& element : *list) items.push_back(&element);
  return items;
}

// Two enabled outputs on one activation key would fire together.
bool SharesActivationKey(const std::vector<Output>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Key 0 counts as no key, so several enabled outputs with 0 are no clash. Disabled outputs are
    // passed over on both sides of the comparison.
    if (!outputs[i].enabled || outputs[i].activation_key == 0) continue;
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[j].enabled && outputs[j].activation_key == outputs[i].activation_key) return true;
    }
  }
  return false;
}

void ImportText(const std::string& text) {
  const nlohmann::json document = JsonRead::Parse(WebView2Bridge::StripBom(text));
  if (const std::optional<std::string> refusal = WebView2Bridge::ImportRefusal(document)) {
    ToastQueue::Error(*refusal);
    return;
  }
  Profile copy = Store::instance->CopyCurrentProfile();
  size_t imported = 0, skipped = 0;
  for (const nlohmann::json* item : BundleItems(document)) {
    // Only elements that are not objects are skipped and counted. An exception from FromJson
    // leaves the loop and ends the whole import before the commit.
    if (!item->is_object()) {
      ++skipped;
      continue;
    }
    copy.cfg.outputs.push_back(Output::FromJson(*item));
    ++imported;
  }
  if (imported == 0) throw std::runtime_error("no outputs found in file");
  // Runs before the key check and the count below, so both see the outputs as they will be stored.
  copy.cfg.Repair();
  // Checks old and new outputs together, as a clash may lie between the two. It only warns; the
  // import goes on.
  if (SharesActivationKey(copy.cfg.outputs)) {
    ToastQueue::Warning(
        "Some outputs share the same activation key. Check Outputs for duplicates so they don't all fire together.");
  }
  // Read before the call because copy is moved from there, and the order in which arguments are
  // evaluated is not fixed.
  const size_t expected = copy.cfg.outputs.size();
  CommitCurrentProfile(std::move(copy), expected);
  if (skipped > 0) {
    LogError("Import: " + std::to_string(skipped) + " item(s) were not valid outputs and were skipped");
    ToastQueue::Warning(std::to_string(skipped) + " item(s) were skipped during import.");
  }
  const std::string done = "Imported " + std::to_string(imported) + " output(s)";
  g_activity_log.Add(LogLevel::Config, done);
  ToastQueue::Success(done);
}

void ImportAll(const nlohmann::json& message) {
  std::string text = WebView2Bridge::FieldText(message, "json");
  if (text.empty()) {
    const std::optional<std::string> path = WebView2Bridge::AskOpenPath(
        "Import Outputs", {kBundleFilter, {"JSON Files", {"*.json"}}, {"All Files", {"*"}}});
    if (!path) return;
    // A file that cannot be read parses as empty and fails with the parser's message.
    std::string refusal;
    const platform::ReadResult read = WebView2Bridge::ReadImportFile(*path, text, refusal);
    if (read == platform::ReadResult::TooLarge) {
      ToastQueue::Error(refusal);
      return;
    }
    if (read != platform::ReadResult::Ok) text.clear();
  }
  try {
    ImportText(text);
  } catch (const std::exception& e) {
    LogError(std::string("Failed to import outputs: ") + e.what());
    ToastQueue::Error(std::string("Import failed: ") + e.what());
  }
  // Reached after a success, a refusal or an exception alike; only a cancelled dialog or a file
  // that is too large returns earlier.
  NotifyConfigChanged();
}

constexpr CommandRow kRows[] = {
    {"outputExportAll", [](std::string_view, const nlohmann::json&) { ExportAll(); }},
    {"outputImportAll", [](std::string_view, const nlohmann::json& message) { ImportAll(message); }},
};

}  // namespace

constinit const std::span<const CommandRow> kOutputBundleCommands = kRows;

void HandleOutputBundleCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kOutputBundleCommands, action, message);
}
