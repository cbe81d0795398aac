// The state message: its throttle, the state kept between sends, and the parts put together in
// the message's order. The parts are built by state_figures.cpp, state_outputs.cpp,
// state_settings.cpp and state_sequences.cpp.
#include "ui/state_message.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/input_sender.h"
#include "engine/key_capture.h"
#include "engine/tick_clock.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/cpu.h"
#include "platform/desktop.h"
#include "platform/timing.h"
#include "platform/webview.h"
#include "sequence/seq_play.h"
#include "store/data_files.h"
#include "store/store.h"
#include "ui/state_parts.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace StateMessage {

std::atomic<bool> push_requested{false};

namespace {

// Kept between sends; the UI thread alone uses them.
uint64_t s_last_throttled_send = 0;
uint64_t s_last_log_version = 0;
int32_t s_jitter_score = 0;
uint64_t s_jitter_score_time = 0;
uint64_t s_last_latency_post = 0;
// What the last message told the page of the clicker's switch and of the runs.
bool s_sent_running = false;
std::string s_sent_signature;
// The figures of the last state posted, and the last latency text: the page does nothing with a
// copy of what it holds, so an unchanged text does not go again (a page that reloads asks for the
// whole state, which goes out forced).
std::string s_last_posted;
std::string s_last_latency;
bool s_command_since_post = false;
// The page has said it listens; before that, toasts and notices wait for it.
bool s_page_listening = false;
// The web view is hidden; the page is back in sight and has not had a state since.
bool s_page_hidden = false;
bool s_page_back = false;
// The click total of the last state posted, and since when a change without a new click waits.
uint64_t s_posted_total = 0;
uint64_t s_waiting_since = 0;
constexpr uint64_t kLongestWaitForAClickMs = 100;

uint64_t Hz() {
  const int64_t hz = g_tick_clock.tsc_hz.load(std::memory_order_relaxed);
  return hz > 0 ? static_cast<uint64_t>(hz) : 0;
}

// Computed at most about once a second; the config and sys parts show the same value.
int32_t JitterScore(uint64_t now_ms) {
  if (s_jitter_score_time != 0 && now_ms - s_jitter_score_time <= 1000) return s_jitter_score;
  s_jitter_score = g_latency_stats.Compute().jitter_score;
  s_jitter_score_time = now_ms == 0 ? 1 : now_ms;
  return s_jitter_score;
}

bool WindowInFront() {
  const platform::WindowId main = InputSender::OwnWindow();
  return main != 0 && platform::ForegroundWindow() == main;
}

// Behind other windows the page needs fewer messages: one per 200 ms while the clicker or a
// sequence runs, else one per 10 s.
bool PassesBackgroundThrottle(uint64_t now_ms, bool active) {
  if (WindowInFront()) return true;
  const uint64_t interval = active ? 200 : 10000;
  if (s_last_throttled_send != 0 && now_ms - s_last_throttled_send < interval) return false;
  s_last_throttled_send = now_ms;
  return true;
}

// A part of the message with the text of it that the page holds. The page keeps each part until
// a message brings it again, so a message leaves out a part that has not changed since it last
// went out: an idle page is then not sent, nor made to parse and compare, every output, sequence
// and step a few times a second, and while clicking in front, where a message goes for nearly
// every click, it carries the clicker's figures without the system figures of the second (the
// sampler moves them once a second) or the desktop's size.
struct HeldPart {
  explicit HeldPart(const char* name) : key(name) {}
  const char* key;
  std::string sent;
  uint64_t build = 0;  // for a part built by a cache, the build `sent` came from; 0: none
  bool held = false;   // `sent` reached the page, and no page load since has lost it
};
HeldPart s_outputs{"outputs"}, s_profiles{"profiles"}, s_games{"gameProfiles"}, s_config{"config"}, s_sys{"sys"},
    s_desktop{"desktop"}, s_seqs{"seqs"}, s_presets{"appearancePresets"};

void ForgetHeldParts() {
  for (HeldPart* part : {&s_outputs, &s_profiles, &s_games, &s_config, &s_sys, &s_desktop, &s_seqs, &s_presets}) {
    part->sent.clear();
    part->build = 0;
    part->held = false;
  }
}

// One message under construction: the parts in the message's order, each after a comma.
class Assembly {
 public:
  Assembly(std::string header, bool whole) : text_(std::move(header)), whole_(whole) {
    text_.pop_back();  // the header's trailing comma; each part brings its own
  }
  // A part sent every time.
  void Always(std::string_view key, std::string_view json) { Put(key, json); }
  // A part left out when the page holds the same text already. `build` names the text of a part
  // that a cache keeps (0 for the others): the same build is the same text, which spares the
  // comparison of a text of megabytes (every sequence and step) in every message.
  void Held(HeldPart& part, const std::string& json, uint64_t build = 0) {
    if (!whole_ && part.held) {
      if (build != 0 && part.build == build) return;
      if (part.sent == json) {
        part.build = build;  // a new build of the same text: the next message need not compare it
        return;
      }
    }
    Put(part.key, json);
    pending_.push_back({&part, &json, build});
  }
  bool HeldChanged() const { return !pending_.empty(); }
  // The text to post; Posted records what the page holds once it went out.
  std::string& Finish() {
    text_ += '}';
    return text_;
  }
  void Posted() {
    for (const Pending& p : pending_) {
      p.part->sent = *p.json;
      p.part->build = p.build;
      p.part->held = true;
    }
  }

 private:
  void Put(std::string_view key, std::string_view json) {
    text_ += ",\"";
    text_ += key;
    text_ += "\":";
    text_ += json;
  }
  std::string text_;
  bool whole_;
  struct Pending {
    HeldPart* part;
    const std::string* json;
    uint64_t build;
  };
  std::vector<Pending> pending_;
};

// The parts as they are now; the texts live as long as the message built from them.
struct Parts {
  std::string header, outputs, profiles, games, config, sys, toasts, logs, desktop, presets;
  uint64_t current_index = 0;
  const std::string* seqs = nullptr;
  uint64_t seqs_build = 0;
};

// `one_off`: the message carries toasts or log entries, which the page shows once per message.
Parts BuildParts(bool forced, uint64_t now_ms, const RunsView& runs, bool* one_off) {
  const uint64_t hz = Hz();
  const uint64_t now = platform::ReadTsc();
  Parts p;
  p.header = HeaderText(now, hz);
  Store& store = *Store::instance;

  const Profile current = store.CopyCurrentSettings();
  p.outputs = OutputsText(current.cfg.outputs, now, hz);
  p.games = GameProfilesText(store.CopyGameProfiles());

  const int32_t jitter = JitterScore(now_ms);
  p.config = "{" + ConfigText(current, jitter) + "}";

  p.profiles = ProfilesText(store.ProfileSummaries());
  p.current_index = store.CurrentIndex();

  // A data file set aside is told when the page can show it, however late that is after start.
  if (s_page_listening) {
    for (DataFiles::KeptNotice& notice : DataFiles::TakeKeptNotices()) {
      if (notice.error) {
        ToastQueue::Error(std::move(notice.text));
      } else {
        ToastQueue::Warning(std::move(notice.text));
      }
    }
    p.toasts = DrainToJson(g_toast_manager);
  } else {
    p.toasts = "[]";
  }
  const uint64_t log_version = g_activity_log.version.load();
  if (forced || log_version != s_last_log_version) {
    p.logs = g_activity_log.ToJson();
    s_last_log_version = log_version;
  }
  *one_off = p.toasts != "[]" || !p.logs.empty();
  p.seqs = &SeqsText(runs);
  p.seqs_build = SeqsTextBuild();

  p.presets = PresetsText(g_global_config.appearance_presets);
  p.sys = SysText(jitter);
  p.desktop = DesktopText();
  return p;
}

// The parts in the message's order; the assembly leaves out those the page holds.
void Assemble(const Parts& p, Assembly& a) {
  a.Held(s_outputs, p.outputs);
  a.Held(s_profiles, p.profiles);
  a.Always("currentProfile", std::to_string(p.current_index));
  a.Held(s_games, p.games);
  a.Held(s_config, p.config);
  a.Held(s_sys, p.sys);
  a.Always("toasts", p.toasts);
  if (!p.logs.empty()) a.Always("logs", p.logs);
  a.Held(s_desktop, p.desktop);
  a.Held(s_seqs, *p.seqs, p.seqs_build);
  a.Held(s_presets, p.presets);
}

// The messages that follow a state message when they are due.
void PostFollowUps(uint64_t now_ms) {
  if (g_latency_stats.total.load() > 0 && now_ms - s_last_latency_post >= 1000) {
    s_last_latency_post = now_ms;
    std::string latency = g_latency_stats.ToJson();
    if (latency != s_last_latency) {
      WebView2Bridge::PostJson(latency);
      s_last_latency = std::move(latency);
    }
  }
  // A finished key capture reaches the page once, right after the state that already holds it.
  if (const std::optional<std::string> captured = KeyCapture::TakeResultMessage()) {
    WebView2Bridge::PostJson(*captured);
  }
}

// While outputs click, nearly every message brings a new click total. A figure that moves by itself
// (the session time, the system figures, the jitter score) waits for the next click's message, up to
// 100 ms, rather than going in a message of its own between two clicks.
bool WaitsForTheNextClick(uint64_t total, uint64_t now_ms) {
  if (!ClickEngine::outputs_active.load(std::memory_order_relaxed) || total != s_posted_total) return false;
  if (s_waiting_since == 0) s_waiting_since = now_ms;
  return now_ms - s_waiting_since < kLongestWaitForAClickMs;
}

// Toasts that a message would carry, or log entries that no message has carried yet.
bool OneOffsWaiting() {
  return (s_page_listening && g_toast_manager.Size() > 0) || g_activity_log.version.load() != s_last_log_version;
}

}  // namespace

void Send(bool forced) {
  if (!WebView2Bridge::ready.load()) return;
  // Whoever asked for a push waits for an answer, changed or not.
  const bool asked = push_requested.exchange(false);
  const uint64_t now_ms = platform::TickCountMs();
  // Runs that ended by themselves leave the table first, so the runs read below are the live ones.
  SeqPlay::ReapFinished();
  const RunsView runs = ReadRuns();
  const bool running = ClickEngine::running.load();
  // A switch of the clicker or a run that started, stopped, paused or resumed is news the user
  // waits for (the title bar, the Stop buttons): it goes out whatever the throttle says.
  const bool switched = running != s_sent_running || runs.signature != s_sent_signature;
  // An unseen page would only re-render figures in the web process; nothing is built for it.
  if (s_page_hidden && !forced && !asked && !switched && !s_command_since_post && !OneOffsWaiting()) return;
  const bool back = s_page_back;
  // What the user is waiting for goes out whatever the window's place: the answer to a command of
  // the page (after a file dialog the window often counts as behind others) and the toasts.
  const bool awaited = asked || s_command_since_post || OneOffsWaiting();
  if (!forced && !switched && !back) {
    if (awaited) {
      s_last_throttled_send = now_ms;  // it counts as the throttle's last send
    } else if (!PassesBackgroundThrottle(now_ms, running || !runs.paused.empty())) {
      return;
    }
  }
  s_sent_running = running;
  s_sent_signature = runs.signature;
  const uint64_t total = g_click_stats.total_clicks.load();
  bool one_off = false;
  const Parts parts = BuildParts(forced, now_ms, runs, &one_off);
  // A forced send answers a page that (re)loaded and holds nothing yet.
  if (forced) ForgetHeldParts();
  Assembly assembly(parts.header, forced);
  Assemble(parts, assembly);
  std::string& message = assembly.Finish();
  // Toasts and log entries carry texts from anywhere; keep the message readable as a whole.
  if (!platform::IsValidUtf8(message)) message = WideToUtf8(Utf8ToWide(message));
  // What changes by itself (the figures, the toasts) is compared as the text of the parts always
  // sent; a held part that changed goes out by itself.
  std::string figures = parts.header + std::to_string(parts.current_index) + parts.toasts + parts.logs;
  const bool news = forced || asked || back || switched || one_off || s_command_since_post;
  const bool changed = assembly.HeldChanged() || figures != s_last_posted;
  if (news || (changed && !WaitsForTheNextClick(total, now_ms))) {
    WebView2Bridge::PostJson(message);
    assembly.Posted();
    s_last_posted = std::move(figures);
    s_posted_total = total;
    s_waiting_since = 0;
    s_command_since_post = false;
    s_page_back = false;
  }
  // A page that was (re)loaded holds no latency figures yet.
  if (forced) s_last_latency.clear();
  PostFollowUps(now_ms);
}

void NotePageCommand() { s_command_since_post = true; }

void PageLoading() { s_page_listening = false; }

void PageListening() {
  if (s_page_listening) return;
  s_page_listening = true;
  g_toast_manager.RestartLives();
}

void SetPageHidden(bool hidden) {
  if (hidden == s_page_hidden) return;
  s_page_hidden = hidden;
  s_page_back = !hidden;
  // The latency figures held back meanwhile follow the first state.
  if (!hidden) s_last_latency.clear();
}

void ResetForTesting() {
  s_last_throttled_send = 0;
  s_last_log_version = 0;
  ResetSeqsCache();
  s_jitter_score = 0;
  s_jitter_score_time = 0;
  s_last_latency_post = 0;
  s_sent_running = false;
  s_sent_signature.clear();
  s_last_posted.clear();
  ForgetHeldParts();
  s_last_latency.clear();
  s_command_since_post = false;
  s_page_listening = true;
  s_page_hidden = false;
  s_page_back = false;
  s_posted_total = 0;
  s_waiting_since = 0;
  push_requested.store(false);
}

}  // namespace StateMessage
