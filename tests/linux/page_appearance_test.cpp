// The page's own state end to end in the real web view with the real dispatcher. The user picks a
// theme, the page saves its preferences through the program into ui_prefs.json, and after a restart
// of the host the page asks for them again and shows the same theme. A window trigger restored from
// triggers.json starts its sequence when a window with its title appears on the desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/shared_helpers.h"
#include "platform/linux/gtk_ui.h"
#include "platform/window.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/command_dispatch.h"
#include "ui/webview2_bridge.h"
#include "ui_session.h"
#include "web_view_script.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PumpFor;
using testing_support::PumpUntil;

std::string Eval(WebKitWebView* view, const std::string& script) {
  return testing_support::EvaluateAndWait(view, script);
}

// A null view marks a host whose web view did not start. The window is set either way, so each
// test asserts on the view before it evaluates any script.
struct Host {
  platform::WindowId window = 0;
  WebKitWebView* view = nullptr;
};

Host StartHost() {
  Host host;
  host.window = testing_support::OpenHostWindow("Tavrin page test", 1000, 640);
  if (!WebView2Bridge::InitWebView(host.window)) return host;
  host.view = testing_support::FindWebView(platform::gtk::WindowWidget(host.window));
  return host;
}

void StopHost(const Host& host) { testing_support::CloseHostWindow(host.window); }

// The page's root background colour, as the theme sets it.
std::string PageBackground(WebKitWebView* view) {
  // A custom property comes back as the text the style sheet gives it, not as a computed rgb()
  // value, so callers compare it with hex strings such as "#0e1218". The trim drops white space
  // kept from the declaration.
  return Eval(view, "getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()");
}

// Gives an empty string when the file does not exist, so a poll can call it before the page has
// saved anything.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageAppearance, AThemeChosenOnThePageIsThereAfterARestart) {
  testing_support::UiSession::Get();
  const fs::path data = GetDataDir();
  fs::create_directories(data);
  // Without stored preferences the page comes up in its default theme, which the first colour
  // check relies on.
  fs::remove(data / "ui_prefs.json");
  Store::instance = std::make_unique<Store>();
  Background::Reset();

  Host first = StartHost();
  ASSERT_NE(first.view, nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] { return Eval(first.view, "String(!!document.querySelector('[data-testid=\"nav-Settings\"]'))") == "true"; },
      30000))
      << "the page did not start";
  const std::string midnight = PageBackground(first.view);
  EXPECT_EQ(midnight, "#0e1218");

  // Settings -> Appearance -> Theme: Forest, through the page's own controls.
  Eval(first.view,
       "(async () => { const frame = () => new Promise((r) => setTimeout(r, 30));"
       " document.querySelector('[data-testid=\"nav-Settings\"]').click(); await frame();"
       " document.querySelector('[data-testid=\"settings-tab-Appearance\"]').click(); await frame();"
       " document.querySelector('[data-testid=\"look-theme\"]').click(); await frame();"
       " document.querySelector('[data-testid=\"look-theme-menu\"] [data-value=\"forest\"]').click(); })(); 'clicked'");
  // The script returns 'clicked' at once while its clicks go on behind it: three waits of 30 ms
  // put the choice of Forest at least 90 ms later. The colour is therefore polled, with events
  // pumped in between.
  EXPECT_TRUE(PumpUntil([&] { return PageBackground(first.view) == "#0c1310"; }, 5000))
      << "the page shows " << PageBackground(first.view);
  const fs::path prefs = data / "ui_prefs.json";
  ASSERT_TRUE(PumpUntil([&] { return ReadFile(prefs).find("forest") != std::string::npos; }, 5000))
      << "ui_prefs.json holds: " << ReadFile(prefs);
  // With exceptions off, a malformed file parses to a discarded value, which is no object, so the
  // next assertion stops the test instead of a throw.
  const nlohmann::json stored = nlohmann::json::parse(ReadFile(prefs), nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.value("theme", ""), "forest");
  StopHost(first);

  // Restart: a fresh page in a fresh web view asks for its preferences at start-up.
  Store::instance->StopSaveThread();
  // The new store is loaded before the assignment destroys the old one, so the old one's save
  // thread has to be stopped first. ui_prefs.json is left in place this time.
  Store::instance = Store::Load();
  Background::Reset();
  Host second = StartHost();
  ASSERT_NE(second.view, nullptr);
  // The limit is 30 s because it also covers loading the page; a default colour shown in the
  // meantime only prolongs the poll.
  EXPECT_TRUE(PumpUntil([&] { return PageBackground(second.view) == "#0c1310"; }, 30000))
      << "after the restart the page shows " << PageBackground(second.view);
  Eval(second.view,
       "(async () => { document.querySelector('[data-testid=\"nav-Settings\"]').click();"
       " await new Promise((r) => setTimeout(r, 30));"
       " document.querySelector('[data-testid=\"settings-tab-Appearance\"]').click(); })(); 'clicked'");
  // Leaves time for the second click, which comes 30 ms after the script has returned.
  PumpFor(100);
  EXPECT_EQ(Eval(second.view, "document.querySelector('[data-testid=\"look-theme\"]').textContent.trim()"), "Forest");

  StopHost(second);
  Store::instance->StopSaveThread();
  Store::instance.reset();
}

std::vector<std::string> s_runs;
// The handler that was installed before the test. It is kept at file scope because RecordSeqRun is
// a plain function and can capture nothing.
CommandHandler s_seq_run = nullptr;

// Notes the id of each seqRun, then hands every message on, whatever its action, so that the real
// handler still does its work. A message without an id is noted as an empty string.
void RecordSeqRun(std::string_view action, const nlohmann::json& message) {
  if (action == "seqRun") s_runs.push_back(message.value("id", ""));
  if (s_seq_run) s_seq_run(action, message);
}

TEST(PageTriggers, AWindowTriggerStartsItsSequenceWhenTheWindowAppears) {
  testing_support::UiSession::Get();
  const fs::path data = GetDataDir();
  fs::create_directories(data);
  const std::string title = "Tavrin trigger target 7";
  {
    // The inner block closes the stream, so the whole file is on disk before the host starts and
    // the page asks for its triggers.
    std::ofstream out(data / "triggers.json", std::ios::binary | std::ios::trunc);
    out << nlohmann::json::array({{{"id", "w1"},
                                   {"kind", "window"},
                                   {"seqId", "seq-7"},
                                   {"enabled", true},
                                   {"title", title},
                                   {"foreground", false}}})
               .dump();
  }
  Store::instance = std::make_unique<Store>();
  Background::Reset();
  s_runs.clear();
  // Fetched before the recorder is installed: the other way round, the recorder would get itself
  // and call itself without end.
  s_seq_run = GetCommandHandler(CommandFamily::kSeqRun);
  SetCommandHandler(CommandFamily::kSeqRun, &RecordSeqRun);

  Host host = StartHost();
  ASSERT_NE(host.view, nullptr);
  // The page has its list back and has judged the desktop at least once without the window.
  ASSERT_TRUE(PumpUntil(
      [&] {
        return Eval(host.view, "String(!!document.querySelector('[data-testid=\"nav-Triggers\"] .count'))") == "true";
      },
      30000))
      << "the page did not restore its triggers";
  // The trigger has to see the desktop without the window first, so that the window's coming is a
  // change.
  PumpFor(2500);
  EXPECT_TRUE(s_runs.empty()) << "a sequence started before its window appeared";

  platform::MainWindowOptions o;
  o.title = title;
  o.width = 300;
  o.height = 200;
  const platform::WindowId target = platform::CreateMainWindow(o);
  platform::ShowWindow(target, platform::ShowCommand::kShow);
  EXPECT_TRUE(PumpUntil([] { return !s_runs.empty(); }, 8000)) << "the window trigger did not fire";
  // Time for a wrong second start to show: it would make the list seq-7, seq-7 and fail the
  // comparison.
  PumpFor(2500);
  EXPECT_EQ(s_runs, std::vector<std::string>{"seq-7"}) << "it must fire once while the window stays";

  platform::DestroyWindow(target);
  StopHost(host);
  // Put back only after the host is closed, so that the recorder stays in place as long as the
  // page can send commands.
  SetCommandHandler(CommandFamily::kSeqRun, s_seq_run);
  Store::instance->StopSaveThread();
  Store::instance.reset();
}

}  // namespace
