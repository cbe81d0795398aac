#include "fuzz_world.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/input_sender.h"
#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/window.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "store/data_files.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace fuzz_world {
namespace {

// Made on first use and kept for the life of the process. Begin empties only the data folder below
// it, so scratch files last from one input to the next until they are overwritten.
const std::string& Root() {
  static const std::string root = [] {
    // Every save is flushed to disk: in memory where there is such a folder, it costs nothing.
    std::error_code ec;
    const std::string base =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/tavrin-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so the string must be
    // writable. Each process gets a folder of its own and parallel runs do not collide.
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return root;
}

std::string DataFolder() { return Root() + "/Tavrin"; }

// Files of the data folder kept aside as unreadable.
size_t KeptCopies() {
  // Callers compare this count before and after a load: a rise means the reader gave up on a file
  // and set it aside. Copies left by the fuzz input itself are in both counts and do no harm.
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder(), ec)) {
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

void Begin() {
  // The save thread has to stop before its Store goes and the folder is emptied, or a late save
  // could land among the next input's files. No Store exists when this function returns.
  if (Store::instance) Store::instance->StopSaveThread();
  Store::instance.reset();
  platform::fake::Reset();
  // The program and the helpers here must use the same folder, or the checks would read files that
  // the program never wrote.
  platform::fake::FolderPaths().data = DataFolder();
  platform::fake::FolderPaths().runtime = Root();
  std::error_code ec;
  std::filesystem::remove_all(DataFolder(), ec);
  std::filesystem::create_directories(DataFolder(), ec);
  DiagLog::Reset();
  DataFiles::Reset();
  DataFiles::ResetRestored();
  GlobalConfig::Reset();
  g_seq_library.Reset();
  g_seq_undo_history.Clear();
  g_activity_log.Clear();
  g_toast_manager.Clear();
}

std::string ReadData(std::string_view name) {
  std::ifstream in(DataFolder() + "/" + std::string(name), std::ios::binary);
  std::ostringstream out;
  // A missing file and an empty one both give "", so a caller cannot tell them apart by this.
  out << in.rdbuf();
  return out.str();
}

void WriteData(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = DataFolder() + "/" + std::string(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the code under test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

void Check(bool condition, std::string_view what) {
  if (condition) return;
  // The view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  // Unlike an exception, an abort cannot be swallowed by a catch in the code being fuzzed.
  std::abort();
}

namespace {

// Loads config.json again and saves it; the file's text afterwards.
std::string ReloadAndSaveConfig() {
  const size_t kept = KeptCopies();
  // The Store and the global settings are dropped first, so that what is saved below comes from
  // the file and not from values still in memory.
  Store::instance.reset();
  GlobalConfig::Reset();
  Store::instance = Store::Load();
  Check(KeptCopies() == kept, "a saved config.json could not be read back");
  Check(Store::instance->Save(), "a loaded configuration could not be saved");
  return ReadData(Store::kFileName);
}

std::string ReloadAndSaveSequences() {
  const size_t kept = KeptCopies();
  // Unlike the Store, the library is not made anew: the file is loaded into the same global
  // object.
  g_seq_library.LoadFile();
  Check(KeptCopies() == kept, "a saved sequences.json could not be read back");
  Check(g_seq_library.Save(), "loaded sequences could not be saved");
  return ReadData(SeqLibrary::kFileName);
}

// What the page was sent.
std::vector<std::string>& PostedTexts() {
  static std::vector<std::string> texts;
  return texts;
}

}  // namespace

void BeginPage() {
  StateMessage::ResetForTesting();
  WebView2Bridge::Reset();
  Background::Reset();
  Store::instance = std::make_unique<Store>();
  // Emptied before the callback is installed, so the list holds only this input's texts.
  // References from Posted() stay valid, but their contents go here.
  PostedTexts().clear();
  // The thread that runs the fuzz target plays the UI thread.
  WebView2Bridge::ui_thread = std::this_thread::get_id();
  WebView2Bridge::web_view = [](const std::string& json) { PostedTexts().push_back(json); };
  WebView2Bridge::ready = true;
  // The fake desktop starts without windows each time (Begin).
  platform::InitUi();
  platform::MainWindowOptions options;
  options.title = "Tavrin";
  const platform::WindowId window = platform::CreateMainWindow(options);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  InputSender::SetOwnWindow(window);
}

const std::vector<std::string>& Posted() { return PostedTexts(); }

void CheckPostedJson() {
  for (const std::string& text : PostedTexts()) {
    // The library's parser refuses text that is not valid UTF-8.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    Check(!parsed.is_discarded(), "a text posted to the page is not JSON in UTF-8: " + text);
  }
}

void EndPage() {
  // Sequence runs are stopped first, while the Store and the bridge still exist for them to use.
  Check(SeqPlay::QuiesceForTesting(), "a sequence run did not stop");
  if (Store::instance) Store::instance->StopSaveThread(false);
  WebView2Bridge::Reset();
  Store::instance.reset();
}

std::string ScratchPath(std::string_view name) { return Root() + "/" + std::string(name); }

std::string PickFile(std::string_view bytes) {
  const std::string path = ScratchPath("picked");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  // The answer is queued before the command is sent, so call this ahead of the Send that opens the
  // dialog. The same path is reused, and a new pick replaces the bytes of the last one.
  platform::fake::QueueFileDialogAnswer(path);
  return path;
}

void Send(const std::string& message) { WebView2Bridge::HandleRawMessage(message); }

std::vector<std::pair<std::string, std::string>> TakeToasts() {
  std::vector<std::pair<std::string, std::string>> toasts;
  // A toast may quote bytes of a file that are not UTF-8; the state message repairs them, as here.
  for (const auto& toast : nlohmann::json::parse(WideToUtf8(Utf8ToWide(DrainToJson(g_toast_manager))))) {
    toasts.emplace_back(toast.at("type").get<std::string>(), toast.at("msg").get<std::string>());
  }
  return toasts;
}

bool AnyError(const std::vector<std::pair<std::string, std::string>>& toasts) {
  for (const auto& [type, text] : toasts) {
    if (type == "error") return true;
  }
  return false;
}

std::map<std::string, std::string> DataFolderFiles() {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The loop steps with increment(ec) because a range-based for would throw on a folder error.
  // Such an error ends the walk, and the map holds what was read so far.
  for (auto it = std::filesystem::recursive_directory_iterator(DataFolder(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // Relative names let two results be compared directly: the maps are equal only if both the
    // names and the bytes match.
    const std::string name = std::filesystem::relative(it->path(), DataFolder(), ec).string();
    files[name] = ReadData(name);
  }
  return files;
}

void CheckConfigSettles() {
  // Needs a Store. The reloads replace it, so pointers and references into the old one are invalid
  // afterwards.
  Check(Store::instance->Save(), "the configuration could not be saved");
  // The first load may repair what it reads; from then on a load and a save change nothing.
  const std::string first = ReloadAndSaveConfig();
  Check(ReloadAndSaveConfig() == first, "config.json changed on a second load and save");
}

void CheckSequencesSettle() {
  // Writes what is in memory first, so the reloads test the program's own output and not the file
  // the input supplied.
  Check(g_seq_library.Save(), "the sequence library could not be saved");
  const std::string first = ReloadAndSaveSequences();
  Check(ReloadAndSaveSequences() == first, "sequences.json changed on a second load and save");
}

}  // namespace fuzz_world
