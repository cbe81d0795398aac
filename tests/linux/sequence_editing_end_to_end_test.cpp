// The whole program in this process, as its entry runs it, making a sequence only through the
// commands the page sends for it: create, add steps, edit one, move it, undo and redo, export the
// sequence through the real save dialog, import the file through the real open dialog, then run
// the imported copy and see its click and key press arrive at the X server from the XTest device.
// The commands enter where the web view hands the page's messages over; the file dialogs are
// GTK's own, answered on the UI thread as a person would fill them in (folder, name, accept).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "file_dialog_answer.h"
#include "model/sequence_store.h"
#include "page_user.h"
#include "platform/window.h"
#include "store/seq_library.h"
#include "ui/webview2_bridge.h"
#include "ui_session.h"

// The step types named before the X headers, which define KeyPress as a macro.
namespace {
constexpr SeqActionType kClickStep = SeqActionType::MouseLeftClick;
constexpr SeqActionType kKeyStep = SeqActionType::KeyPress;
constexpr SeqActionType kWaitStep = SeqActionType::Delay;
}  // namespace

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "raw_listener.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::AnswerFileDialog;
using testing_support::DialogSeen;

// Runs work on the UI thread and waits for the value it hands back.
template <typename T>
std::optional<T> OnUi(std::function<T()> work, std::chrono::milliseconds limit = 5s) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  if (!platform::PostToUi([work, promise] { promise->set_value(work()); })) return std::nullopt;
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One page message, handed over as the web view hands the page's messages, and waited for.
void Send(const nlohmann::json& message) {
  const std::string text = message.dump();
  const std::optional<bool> done = OnUi<bool>([text] {
    WebView2Bridge::OnWebMessage(text);
    return true;
  });
  ASSERT_TRUE(done.has_value()) << "the UI thread did not take " << text;
}

// A message whose command opens a file dialog: the UI thread stays inside the dialog until it is
// answered, so nothing waits for it here.
void SendOpeningADialog(const nlohmann::json& message) {
  const std::string text = message.dump();
  ASSERT_TRUE(platform::PostToUi([text] { WebView2Bridge::OnWebMessage(text); }));
}

nlohmann::json Command(const std::string& action, nlohmann::json fields = nlohmann::json::object()) {
  fields["action"] = action;
  return fields;
}

std::vector<SeqSummary> Sequences() {
  return OnUi<std::vector<SeqSummary>>([] { return g_seq_library.Summaries(); }).value_or(std::vector<SeqSummary>{});
}

std::optional<Sequence> Find(const std::string& id) {
  return OnUi<std::optional<Sequence>>([id] { return g_seq_library.FindById(id); }).value_or(std::nullopt);
}

std::vector<SeqActionType> Types(const Sequence& s) {
  std::vector<SeqActionType> types;
  for (const SeqAction& a : s.actions) types.push_back(a.type);
  return types;
}

constexpr int kClickX = 20, kClickY = 790;  // bare desktop below the program's window
constexpr int kVkA = 0x41;

// The user's part, on a thread of its own while the program's UI thread runs its loop.
void MakeExportImportAndRun(const std::string& display, const fs::path& folder) {
  testing_support::RawListener listener(display);
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s)) << "the program's window never came up";

  // A new sequence, given three steps: a click, a long wait and a key press.
  Send(Command("seqCreate", {{"name", "Click: then A?"}}));
  ASSERT_TRUE(WaitFor([] { return Sequences().size() == 1; }));
  const std::string id = Sequences()[0].id;
  Send(Command("seqAddAction", {{"id", id}, {"type", "10"}, {"vk", std::to_string(kVkA)}, {"vk_name", "A"}}));
  Send(Command("seqAddAction", {{"id", id},
                                {"type", "2"},
                                {"x", std::to_string(kClickX)},
                                {"y", std::to_string(kClickY)},
                                {"click_use_pos", "true"}}));
  Send(Command("seqAddAction", {{"id", id}, {"type", "0"}, {"delay_ms", "5000"}}));
  // Order: key, click, wait. Edit the wait down, move the click to the top; undo the move, redo it.
  Send(Command("seqEditAction", {{"id", id}, {"idx", "2"}, {"type", "0"}, {"delay_ms", "80"}}));
  Send(Command("seqMoveAction", {{"id", id}, {"idx", "1"}, {"dir", "-1"}}));
  using T = std::vector<SeqActionType>;
  const T order{kClickStep, kKeyStep, kWaitStep};
  ASSERT_EQ(Types(Find(id).value()), order);
  Send(Command("seqUndoEdit"));
  EXPECT_EQ(Types(Find(id).value()), (T{kKeyStep, kClickStep, kWaitStep}));
  Send(Command("seqRedoEdit"));
  ASSERT_EQ(Types(Find(id).value()), order);
  // Wait before the key, as a person would rearrange it: click, wait, key.
  Send(Command("seqMoveAction", {{"id", id}, {"idx", "2"}, {"dir", "-1"}}));
  const Sequence made = Find(id).value();
  ASSERT_EQ(Types(made), (T{kClickStep, kWaitStep, kKeyStep}));
  EXPECT_EQ(made.actions[1].delay_ms, 80);

  // Export through the save dialog; the dialog proposes the name with its unsafe characters
  // replaced.
  const fs::path exported = folder / "made.qseq";
  SendOpeningADialog(Command("seqExport", {{"id", id}}));
  const std::optional<DialogSeen> save = AnswerFileDialog(exported);
  ASSERT_TRUE(save.has_value()) << "no save dialog came up";
  EXPECT_TRUE(save->saving);
  EXPECT_EQ(save->title, "Export Sequence");
  EXPECT_EQ(save->name, "Click_ then A_.qseq");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(exported); })) << "the export wrote no file";

  // Import it back through the open dialog: a second sequence with a new id and the same steps.
  SendOpeningADialog(Command("seqImportAll"));
  const std::optional<DialogSeen> open = AnswerFileDialog(exported);
  ASSERT_TRUE(open.has_value()) << "no open dialog came up";
  EXPECT_FALSE(open->saving);
  ASSERT_TRUE(WaitFor([] { return Sequences().size() == 2; })) << "the import added nothing";
  const std::string copy = Sequences()[1].id;
  EXPECT_NE(copy, id);
  const Sequence imported = Find(copy).value();
  ASSERT_EQ(Types(imported), Types(made));
  EXPECT_EQ(imported.actions[0].x, kClickX);
  EXPECT_EQ(imported.actions[1].delay_ms, 80);
  EXPECT_EQ(imported.actions[2].vk, kVkA);

  // Run the imported copy: its click, then its key, reach the X server as injected input.
  listener.Collect(300);
  Send(Command("seqRun", {{"id", copy}}));
  std::vector<testing_support::RawEvent> seen = listener.Collect(1000);
  int click_at = -1, key_at = -1;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i].from_xtest) continue;
    if (seen[i].type == XI_RawButtonPress && seen[i].detail == 1 && click_at < 0) click_at = static_cast<int>(i);
    if (seen[i].type == XI_RawKeyPress && key_at < 0) key_at = static_cast<int>(i);
  }
  EXPECT_GE(click_at, 0) << "the sequence's click never arrived";
  EXPECT_GT(key_at, click_at) << "the sequence's key press did not follow its click";
}

TEST(SequenceEditingEndToEnd, MadeThroughCommandsExportedImportedAndRun) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  const fs::path folder = fs::path(std::getenv("HOME")) / "exports";
  fs::create_directories(folder);

  testing_support::SaveProfileForUser();
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    MakeExportImportAndRun(session.display(), folder);
    Send(Command("close"));
  });
  EXPECT_EQ(code, 0);

  // Both sequences are in sequences.json, each with its three steps.
  std::ifstream in(data / SeqLibrary::kFileName);
  const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_array());
  ASSERT_EQ(saved.size(), 2u);
  for (const nlohmann::json& s : saved) EXPECT_EQ(s["actions"].size(), 3u) << s.dump();
}

}  // namespace
