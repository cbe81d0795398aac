// The page's web view under a private desktop session: messages in both directions, hostile
// texts, the custom scheme, refused navigation, the key filter, and what the page paints.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/webview.h"
#include "platform/window.h"
#include "ui_session.h"

namespace {

using nlohmann::json;
using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UiSession;

// The page of these tests: it answers the program's messages and reports what it sees.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:#0e1218;color:#e8eef6;font:18px sans-serif}
header{height:36px;background:#1b2230;display:flex;align-items:center;padding:0 12px}
#block{margin:40px;width:300px;height:160px;background:#2f80ed;border-radius:12px}
</style></head><body>
<header>Tavrin test page</header>
<div id="block"></div>
<p>Messages from the program arrive here.</p>
<a id="away" href="tavrin://app/elsewhere" target="_blank">away</a>
<script>
const w = window.chrome.webview;
let marker = 'fresh';
let once = 0;
function countOnce() { once++; w.removeEventListener('message', countOnce); }
w.addEventListener('message', countOnce);
w.addEventListener('message', function (e) {
  const d = e.data;
  if (d.kind === 'echo') {
    w.postMessage({type: 'echo', isObject: typeof d === 'object', value: d.value, once: once});
  } else if (d.kind === 'navigate') {
    marker = 'kept';
    location.href = 'tavrin://app/elsewhere';
    window.open('tavrin://app/popup');
    document.getElementById('away').click();
    setTimeout(function () { location.href = 'https://example.invalid/'; }, 50);
    setTimeout(function () { w.postMessage({type: 'after', marker: marker, href: location.href}); }, 700);
  } else if (d.kind === 'fetch') {
    const get = function (url) {
      return fetch(url).then(function (r) { return r.ok ? r.text() : 'status ' + r.status; })
                       .catch(function () { return 'failed'; });
    };
    Promise.all([get('tavrin://app/data/ok.txt?x=1#frag'), get('data/ok.txt'),
                 get('tavrin://app/missing'), get('tavrin://other/data/ok.txt')])
      .then(function (r) { w.postMessage({type: 'fetched', results: r}); });
  }
});
document.addEventListener('keydown', function (e) {
  w.postMessage({type: 'key', key: e.key, ctrl: e.ctrlKey});
});
requestAnimationFrame(function () { requestAnimationFrame(function () {
  w.postMessage({type: 'ready', href: location.href});
  w.postMessage('plain text');
}); });
</script></body></html>)HTML";

// One message from the page. The thread is noted on arrival, since it can't be found out
// afterwards.
struct Received {
  std::string text;
  bool on_ui_thread = false;
};

// Gives each test a new window and web view with kPage loaded. The callbacks only record what they
// are handed; a test triggers something, pumps the UI thread until the expected record appears,
// then checks the records.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = &UiSession::Get();
    platform::MainWindowOptions o;
    o.title = "Tavrin web view test";
    o.width = 900;
    o.height = 560;
    // The tests use root window coordinates for their click and their pixel, so the window has to
    // sit at the screen's origin.
    o.x = 0;
    o.y = 0;
    o.background_rgb = 0x0E1218;
    window_ = platform::CreateMainWindow(o);
    ASSERT_NE(window_, 0u);
    platform::WebViewOptions w;
    w.background_rgb = 0x0E1218;
    // The callbacks write to this fixture's members, so the web view must not outlive the fixture.
    w.on_message = [this](std::string text) { received_.push_back({std::move(text), platform::IsUiThread()}); };
    w.scheme_handler = [this](const std::string& path) -> std::optional<platform::SchemeResponse> {
      // Noted before the decision, so that refused paths are on record as well as served ones.
      scheme_paths_.push_back(path);
      if (path == "/data/ok.txt") return platform::SchemeResponse{"text/plain", "served " + path};
      return std::nullopt;
    };
    // Returning true keeps the key from the page. The key is recorded first, so keys_ also holds
    // the stopped ones, and releases as well as presses.
    w.key_filter = [this](const platform::KeyEvent& k) {
      keys_.push_back(k);
      return (k.ctrl && !k.alt && k.vk == 'P') || k.vk == 0x74;  // Ctrl+P, F5
    };
    // Starts as a value other than 0, so the check below shows that a successful call writes 0
    // itself.
    int error = -1;
    ASSERT_TRUE(platform::CreateWebView(window_, w, &error)) << error;
    EXPECT_EQ(error, 0);
    platform::ShowWindow(window_, platform::ShowCommand::kShow);
    platform::PresentWindow(window_);
    ASSERT_TRUE(platform::LoadPageHtml(kPage));
    // The page posts "ready" from its second animation frame, so from here on its message
    // listeners are in place.
    ASSERT_TRUE(PumpUntil([&] { return Find("ready") != nullptr; }, 20000)) << "page never ready";
  }

  void TearDown() override {
    // The web view goes before the window that holds it, and the pumping lets pending events of
    // both run out before the next test.
    platform::DestroyWebView();
    platform::DestroyWindow(window_);
    PumpFor(50);
  }

  // The first message of a type, parsed; null when none arrived.
  const json* Find(const std::string& type) {
    for (const Received& r : received_) {
      // With exceptions off, text that is not JSON, such as the page's "plain text", gives a
      // discarded value that fails is_object() instead of throwing.
      json j = json::parse(r.text, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) {
        // Each successful call stores another copy. A deque keeps its elements in place when it
        // grows at the end, so pointers returned earlier stay valid until the fixture ends.
        parsed_.push_back(std::move(j));
        return &parsed_.back();
      }
    }
    return nullptr;
  }
  size_t Count(const std::string& type) {
    size_t n = 0;
    // Parses everything afresh on each call, so a pump condition sees messages that came in since
    // its last check.
    for (const Received& r : received_) {
      json j = json::parse(r.text, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) ++n;
    }
    return n;
  }

  void Post(const json& message) {
    int error = -1;
    // A failed ASSERT leaves only this helper, not the calling test. dump() throws on strings that
    // are not UTF-8, so such texts have to be posted directly.
    ASSERT_TRUE(platform::PostWebMessageJson(message.dump(), &error)) << error;
  }

  UiSession* session_ = nullptr;
  platform::WindowId window_ = 0;
  std::vector<Received> received_;
  std::vector<std::string> scheme_paths_;
  std::vector<platform::KeyEvent> keys_;
  std::deque<json> parsed_;
};

TEST_F(WebViewTest, PageMessagesArriveOnTheUiThreadAndProgramMessagesComeBack) {
  const json* ready = Find("ready");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ((*ready)["href"], "tavrin://app/");
  // A string is handed over as it is, an object as its JSON text.
  ASSERT_TRUE(PumpUntil([&] { return received_.size() >= 2; }));
  // The page posts "ready" and then the plain string in the same frame callback, so the string is
  // the second message.
  EXPECT_EQ(received_[1].text, "plain text");
  for (const Received& r : received_) EXPECT_TRUE(r.on_ui_thread) << r.text;

  Post({{"kind", "echo"}, {"value", "first"}});
  Post({{"kind", "echo"}, {"value", 2}});
  ASSERT_TRUE(PumpUntil([&] { return Count("echo") == 2; }));
  const json* echo = Find("echo");
  // The page must get a parsed object as e.data, not the JSON text that was posted.
  EXPECT_EQ((*echo)["isObject"], true);
  EXPECT_EQ((*echo)["value"], "first");
  EXPECT_EQ((*echo)["once"], 1) << "a removed listener heard a later message";
}

TEST_F(WebViewTest, HostileTextsArriveIntactAndRunNoScript) {
  // Each text tries to leave a different context: double and single quotes, a script element, the
  // line separators U+2028 and U+2029, backslash escapes, control characters and a template
  // literal.
  const std::vector<std::string> hostile = {
      R"("); window.chrome.webview.postMessage("pwned"); (")",
      R"('); window.chrome.webview.postMessage('pwned'); (')",
      "</script><script>window.chrome.webview.postMessage('pwned')</script>",
      "\xE2\x80\xA8window.chrome.webview.postMessage('pwned')//\xE2\x80\xA9",
      "back\\slash \\\" \\u0022 <!-- -->",
      std::string("ctl \x01\x1f\x7f\t\r\n end"),
      "`${window.chrome.webview.postMessage('pwned')}`",
  };
  for (const std::string& text : hostile) Post({{"kind", "echo"}, {"value", text}});
  ASSERT_TRUE(PumpUntil([&] { return Count("echo") == hostile.size(); }));
  // An injected script could post its message after the last echo, so give it time to show up
  // before the loop looks for it.
  PumpFor(200);
  // Counts echoes only. Comparing by position also requires the replies to come in the order the
  // texts were sent.
  size_t i = 0;
  for (const Received& r : received_) {
    EXPECT_NE(r.text, "pwned");
    json j = json::parse(r.text, nullptr, false);
    if (j.is_object() && j.value("type", "") == "echo") {
      EXPECT_EQ(j["value"], hostile[i]) << i;
      ++i;
    }
  }
  // Texts that are not UTF-8 or not JSON never reach the page.
  int error = 0;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it.
  EXPECT_FALSE(platform::PostWebMessageJson("{\"kind\":\"echo\",\"value\":\"\xC3\x28\"}", &error));
  EXPECT_EQ(error, platform::kErrMessageNotUtf8);
  // A complete object with script after it: pasted unchecked into a call, it would close that call
  // and start another.
  EXPECT_FALSE(platform::PostWebMessageJson("{\"kind\":\"echo\"}); window.chrome.webview.postMessage('pwned'", &error));
  EXPECT_EQ(error, platform::kErrMessageNotJson);
  PumpFor(200);
  // The count is unchanged, so neither refused text was echoed.
  EXPECT_EQ(Count("echo"), hostile.size());
}

TEST_F(WebViewTest, NavigationAwayAndNewWindowsAreRefused) {
  // The page tries its own scheme by location, window.open and a link with a target, then an
  // outside address 50 ms later. It reports at 700 ms, after all of these had their chance.
  Post({{"kind", "navigate"}});
  ASSERT_TRUE(PumpUntil([&] { return Find("after") != nullptr; }, 5000));
  const json* after = Find("after");
  // The page sets "kept" just before it navigates. A newly loaded document would start again at
  // "fresh", and the pending timer that sends this report would be gone.
  EXPECT_EQ((*after)["marker"], "kept");
  EXPECT_EQ((*after)["href"], "tavrin://app/");
  // The refused tavrin addresses must not even be asked for. front() is evaluated only when the
  // check fails, which means the list has an entry.
  EXPECT_TRUE(scheme_paths_.empty()) << scheme_paths_.front();
}

TEST_F(WebViewTest, CustomSchemeServesOnlyWhatTheHandlerGives) {
  Post({{"kind", "fetch"}});
  ASSERT_TRUE(PumpUntil([&] { return Find("fetched") != nullptr; }, 5000));
  const json results = (*Find("fetched"))["results"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], "served /data/ok.txt");  // query and fragment are not part of the path
  EXPECT_EQ(results[1], "served /data/ok.txt");  // relative to the page
  EXPECT_EQ(results[2], "failed");               // the handler gave nothing
  EXPECT_EQ(results[3], "failed");               // another host is never asked for
  // Four fetches leave three entries: the absolute and the relative address give the same path,
  // and the one on another host leaves none.
  EXPECT_EQ(scheme_paths_, (std::vector<std::string>{"/data/ok.txt", "/data/ok.txt", "/missing"}));
}

TEST_F(WebViewTest, KeyFilterStopsOnlyTheKeysItChooses) {
  Display* d = XOpenDisplay(session_->display().c_str());
  ASSERT_NE(d, nullptr);
  // A click on the page gives it the keyboard focus.
  XTestFakeMotionEvent(d, -1, 450, 400, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  PumpFor(300);
  auto tap = [&](KeySym sym, bool ctrl) {
    // Key codes are looked up in the server's current keymap, so the test does not depend on fixed
    // numbers.
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L), key = XKeysymToKeycode(d, sym);
    // Control goes down before the key and up after it, so both the key's press and its release
    // carry the modifier.
    if (ctrl) XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(d, control, False, CurrentTime);
    XFlush(d);
  };
  tap(XK_a, false);
  tap(XK_p, true);
  tap(XK_F5, false);
  tap(XK_BackSpace, false);
  tap(XK_KP_Insert, true);  // Num Lock is off: the keypad's Insert, copy in a text field
  tap(XK_Num_Lock, false);
  tap(XK_KP_Insert, false);  // now the keypad's 0
  // Turns Num Lock off again, because the lock belongs to the X server and outlasts this test's
  // window.
  tap(XK_Num_Lock, false);
  // The end marker: keys arrive in order, so once the page reports "b" everything tapped before it
  // has been handled.
  tap(XK_b, false);
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const Received& r : received_) {
          if (r.text.find("\"key\":\"b\"") != std::string::npos) return true;
        }
        return false;
      },
      5000));
  std::vector<std::string> page_keys;
  for (const Received& r : received_) {
    json j = json::parse(r.text, nullptr, false);
    // The page listens for keydown only, so each tap that gets through appears once, with no entry
    // for the release.
    if (j.is_object() && j.value("type", "") == "key") page_keys.push_back(j["key"]);
  }
  // Control itself reaches the page; P with it and F5 do not.
  EXPECT_EQ(page_keys, (std::vector<std::string>{"a", "Control", "Backspace", "Control", "Insert", "NumLock", "0",
                                                 "NumLock", "b"}));
  // The filter saw each key by its virtual key, the modifiers with their side.
  std::vector<uint16_t> pressed;
  for (const platform::KeyEvent& k : keys_) {
    if (k.press) pressed.push_back(k.vk);
  }
  // Eleven presses against the page's nine: P and F5 (0x74) are seen here but stopped. The same
  // keypad key is 0x2D with Num Lock off and 0x60 with it on.
  EXPECT_EQ(pressed, (std::vector<uint16_t>{'A', 0xA2, 'P', 0x74, 0x08, 0xA2, 0x2D, 0x90, 0x60, 0x90, 'B'}));
  bool saw_ctrl_p = false;
  // The list above holds only key codes, so the Ctrl flag on P is checked separately.
  for (const platform::KeyEvent& k : keys_) saw_ctrl_p |= k.press && k.ctrl && k.vk == 'P';
  EXPECT_TRUE(saw_ctrl_p);
  XCloseDisplay(d);
}

TEST_F(WebViewTest, ThePagePaintsInTheWindow) {
  // "ready" shows that frames were produced, not that their pixels are already on the X screen.
  PumpFor(500);
  Display* d = XOpenDisplay(session_->display().c_str());
  ASSERT_NE(d, nullptr);
  // The blue block: 40 px in from the page's left, 36 + 40 px down.
  XImage* image = XGetImage(d, DefaultRootWindow(d), 190, 150, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // The block covers x 40 to 340 and y 76 to 236, so the pixel at (190, 150) lies well inside it,
  // away from the rounded corners.
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // The mask keeps the 24 colour bits, as the bits above them carry no colour.
  EXPECT_EQ(pixel & 0xFFFFFF, 0x2F80EDu) << std::hex << pixel;
  // A picture of the screen for people to look at, when asked for.
  if (const char* dir = getenv("TAVRIN_SCREENSHOT_DIR")) {
    const std::string command = "xwd -root -silent -display " + session_->display() + " -out " + dir + "/web_view.xwd";
    // Once a picture is asked for, it must succeed: a missing xwd or an unwritable directory fails
    // the test.
    EXPECT_EQ(system(command.c_str()), 0);
  }
  XCloseDisplay(d);
}

// The names of the threads of the web content processes below this one.
std::vector<std::string> WebProcessThreads() {
  namespace fs = std::filesystem;
  // A process can end between the listing and the read. The line is then empty, and the search for
  // ")" below skips that process.
  const auto read_line = [](const fs::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
  };
  // Filled completely before any ancestor is looked up, since /proc may list a child before its
  // parent.
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> web;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string name = process.path().filename().string();
    // Only names made of digits are processes; entries such as "self" or "meminfo" are passed
    // over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...", where comm may hold spaces.
    const std::string stat = read_line(process.path() / "stat");
    // Searches from the end because the name may itself contain ")". In "12 (a) b) S 7 ..." the
    // last ")" is followed by a space, the state and a space, so the parent's id starts 4
    // characters on.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t pid = std::stoi(name);
    parent[pid] = std::atoi(stat.c_str() + close + 4);
    // The kernel cuts comm to 15 characters, hence the missing end of the name.
    if (read_line(process.path() / "comm") == "WebKitWebProces") web.push_back(pid);
  }
  std::vector<std::string> names;
  for (const pid_t pid : web) {
    // Climbs the parents, as other processes may stand between the test and its web process. An
    // unknown parent counts as 0, which ends the climb, and the process is left out as not ours.
    pid_t up = parent[pid];
    while (up > 1 && up != getpid()) up = parent.count(up) ? parent[up] : 0;
    if (up != getpid()) continue;
    // Each entry under task is one thread, with a comm of its own.
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
      names.push_back(read_line(task.path() / "comm"));
    }
  }
  return names;
}

TEST_F(WebViewTest, WithoutAGpuThePageIsPaintedWithoutTheOpenGlCompositor) {
  std::error_code ec;
  // With a render node the page may rightly use OpenGL, so the check below would mean nothing. If
  // /dev/dri does not exist, the error code leaves the loop empty and the test goes on.
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (node.path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a GPU render node";
  }
  PumpFor(500);  // the page has painted (SetUp waited two frames) and settled
  const std::vector<std::string> threads = WebProcessThreads();
  // With no threads found, the loop below would pass without checking anything.
  ASSERT_FALSE(threads.empty()) << "no web process of ours found";
  // Mesa's software rasterizer starts its worker threads with the first OpenGL context.
  for (const std::string& name : threads) EXPECT_NE(name.rfind("llvmpipe", 0), 0u) << name;
}

}  // namespace
