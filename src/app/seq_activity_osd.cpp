/*
 * Keeps a small topmost window listing the enabled sequences while one runs. Refresh drives it: it
 * checks the settings and what is in front, then creates, moves or raises the window and calls
 * Paint. Paint takes its rows from BuildRows and draws only when their ChangeKey differs from the
 * last one or the window is still unpainted. ComputePosition depends on the painted size held in
 * the shared state, so Refresh places the window again after a paint that changed it.
 */
#include "app/seq_activity_osd.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/osd.h"
#include "model/global_config.h"
#include "platform/timing.h"
#include "sequence/seq_play.h"
#include "store/seq_library.h"

namespace SeqActivityOsd {

State state;

namespace {

constexpr const char* kSeparator = "  \xC2\xB7  ";  // a middle dot between two spaces each side
// The headers are tighter than the rows: one space each side of the dot.
constexpr const char* kHeaderSeparator = " \xC2\xB7 ";
constexpr uint32_t kIdleGrey = 0x787878;
constexpr int64_t kTopmostRefreshNs = 1'000'000'000;
constexpr size_t kMaxRows = 8;

struct RunLook {
  bool running = false;
  std::string elapsed;
};

// A run that has been told to stop already counts as idle. A start time below 1 shows "0:00", and
// the clamp gives the same when now_ms lies before the start.
RunLook LookUpRun(const std::string& id, int64_t now_ms) {
  RunLook look;
  const SeqPlay::PbRef run = SeqPlay::FindRun(id);
  if (!run || run->stop.load()) return look;
  look.running = true;
  const int64_t start = run->start_ms.load();
  look.elapsed = start >= 1 ? FormatElapsed(std::max<int64_t>(0, now_ms - start)) : "0:00";
  return look;
}

// The control characters keep neighbouring fields apart, so "ab" with trigger "c" differs from "a"
// with "bc". The running flag needs no place here: running rows have an elapsed time and idle ones
// have none. Colours and alpha are part of the key so that changing them redraws too.
std::string ChangeKey(const std::vector<Row>& rows, const OsdColors& colors) {
  std::string key = "H:";
  for (const Row& row : rows) {
    key += row.name + '\x01' + row.trigger + '\x01' + row.elapsed + '\x02';
  }
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "|%u|%08lX|%08lX|%08lX", static_cast<unsigned>(colors.alpha),
                static_cast<unsigned long>(colors.bg), static_cast<unsigned long>(colors.accent),
                static_cast<unsigned long>(colors.text));
  return key + suffix;
}

int32_t Width(const std::string& text) {
  platform::TextExtent extent;
  return platform::MeasureText(Osd::fonts.seq_row, text, &extent) ? extent.width : -1;
}

std::string Header(const char* word, size_t count) {
  return std::string(word) + kHeaderSeparator + std::to_string(count);
}

// The window is kept, so it can come back without a new drawing if the key is still the same.
void Hide() {
  if (state.window != 0) platform::HideDisplayWindow(state.window);
}

// A fresh window at the place the settings give; false when it cannot be made.
bool Create(int32_t x, int32_t y) {
  const platform::Point point = ComputePosition(x, y);
  state.window = platform::CreateDisplayWindow({point.x, point.y, point.x + 200, point.y + 40});
  if (state.window == 0) return false;
  platform::SetDisplayWindowAlpha(state.window, Osd::seq_colors.alpha);
  platform::ShowDisplayWindow(state.window);
  platform::RaiseDisplayWindow(state.window);
  // Zero makes Paint draw into the new window even when the rows still match last_key.
  state.painted_width = state.painted_height = 0;
  return true;
}

}  // namespace

// 125,000 ms is 125 s and gives "2:05"; 3,725,000 ms gives "1:02:05".
std::string FormatElapsed(int64_t ms) {
  const long long s = ms / 1000;
  char text[48];
  if (ms < 3'600'000) {
    std::snprintf(text, sizeof text, "%lld:%02lld", (s % 3600) / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
  }
  return text;
}

std::vector<Row> BuildRows(int64_t now_ms) {
  std::vector<Row> rows;
  // One copy of the summaries, so a library edited meanwhile still gives one consistent list.
  for (const SeqSummary& summary : g_seq_library.Summaries()) {
    if (!summary.enabled) continue;
    const RunLook run = LookUpRun(summary.id, now_ms);
    Row row;
    row.name = summary.name.empty() ? "Sequence" : summary.name;
    row.trigger = summary.trigger_key_name.empty() ? "None" : summary.trigger_key_name;
    row.running = run.running;
    row.elapsed = run.elapsed;
    rows.push_back(std::move(row));
  }
  // Done before the cut, so idle rows never push out running ones, and stable, so each group keeps
  // its order: of 3 running and 10 idle, the 3 and the first 5 idle remain.
  std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.running; });
  if (rows.size() > kMaxRows) rows.resize(kMaxRows);
  if (rows.empty()) rows.push_back({"No sequences enabled", "", false, ""});
  return rows;
}

std::string Label(const Row& row) {
  std::string label = row.name;
  if (!row.trigger.empty()) label += kSeparator + row.trigger;
  if (!row.elapsed.empty()) label += kSeparator + row.elapsed;
  return label;
}

// Works from the painted size, or before the first paint from the 200 x 40 that Create uses, and
// records it as the placed size for Refresh to compare later. Without a monitor it returns a fixed
// point and leaves that record alone.
platform::Point ComputePosition(int32_t x, int32_t y) {
  const std::optional<MonitorInfo::Rect> monitor = Osd::PickMonitor(g_global_config.seq_activity_osd_monitor_target);
  if (!monitor) return {20, 20};
  const int32_t width = state.painted_width ? state.painted_width : 200;
  const int32_t height = state.painted_height ? state.painted_height : 40;
  state.placed_width = width;
  state.placed_height = height;
  return Osd::AnchorPoint(*monitor, x, y, width, height, Osd::OtherNegative::kFarEdge);
}

void PaintRow(const Row& row, int32_t& y, platform::DisplayPicture& picture) {
  const OsdColors& colors = Osd::seq_colors;
  picture.ops.push_back(
      Osd::FillOp({14, y + 7, 21, y + 13}, row.running ? colors.accent : kIdleGrey, platform::DrawOp::Kind::kEllipse));
  const std::string label = Label(row);
  platform::TextExtent extent;
  platform::MeasureText(Osd::fonts.seq_row, label, &extent);
  // Centres the text in the 20 high row: a text 16 high starts 2 below the row's top.
  picture.ops.push_back(Osd::TextOp(29, y + (20 - extent.height) / 2, Osd::fonts.seq_row, colors.text, label));
  y += 20;
}

void Paint(platform::WindowId window) {
  const std::vector<Row> rows = BuildRows(platform::SteadyNanos() / 1'000'000);
  // Every sequence's row names a trigger ("None" at least); only the placeholder has none.
  const bool placeholder = rows.size() == 1 && rows[0].trigger.empty();
  const OsdColors& colors = Osd::seq_colors;
  const std::string key = ChangeKey(rows, colors);
  // The key alone is not enough: a new window has nothing drawn in it yet, whatever the last one
  // showed.
  if ((state.painted_width != 0 || state.painted_height != 0) && key == state.last_key) {
    platform::ShowDisplayWindow(window);
    return;
  }
  state.last_key = key;

  const auto running =
      static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.running; }));
  const size_t idle = rows.size() - running;
  const std::string running_header = Header("RUNNING", running), idle_header = Header("IDLE", idle);

  if (Width("") < 0) return;  // no font to measure with
  int32_t widest = 0;
  for (const Row& row : rows) widest = std::max(widest, Width(Label(row)));
  if (!placeholder && running > 0) widest = std::max(widest, Width(running_header));
  if (!placeholder && idle > 0) widest = std::max(widest, Width(idle_header));

  // A row's text starts at 29 and keeps 14 free on its right, 43 together: a label 120 wide gives
  // 163.
  const int32_t width = widest + 43;
  const auto rows_height = [](size_t n) { return 20 * static_cast<int32_t>(n); };
  // 8 above, 8 below and one row of 20, for the placeholder. Otherwise each section adds 18 for
  // its header: two running and three idle give 74 + 60 + 18 = 152, three idle alone 16 + 60 + 18
  // = 94. The drawing below moves y by the same steps, so change both together.
  int32_t height = 36;
  if (!placeholder) {
    height =
        idle == 0 ? rows_height(running) + 34 : (running ? rows_height(running) + 34 : 16) + rows_height(idle) + 18;
  }
  platform::DisplayPicture picture =
      Osd::BeginPicture(window, width, height, 14, colors, state.painted_width, state.painted_height);
  int32_t y = 8;
  if (placeholder) {
    PaintRow(rows[0], y, picture);
  } else {
    // y is captured by reference, so the idle section starts where the running one ended.
    const auto section = [&](const std::string& header, uint32_t color, bool want_running) {
      picture.ops.push_back(Osd::TextOp(14, y + 3, Osd::fonts.seq_header, color, header));
      y += 18;
      for (const Row& row : rows) {
        if (row.running == want_running) PaintRow(row, y, picture);
      }
    };
    if (running > 0) section(running_header, colors.accent, true);
    if (idle > 0) section(idle_header, kIdleGrey, false);
  }
  platform::PaintDisplayWindow(window, picture);
  platform::ShowDisplayWindow(window);
}

void Refresh() {
  const GlobalConfig& g = g_global_config;
  // The show-always setting lifts only the test for our own window; the other conditions hide the
  // display regardless.
  if (!g.seq_activity_osd_enabled || (!g.seq_activity_osd_show_always && Osd::OwnWindowInFront()) ||
      !SeqPlay::AnyRunning() || Osd::PickUnderWay()) {
    return Hide();
  }
  const int32_t x = g.seq_activity_osd_x, y = g.seq_activity_osd_y;
  const std::string& target = g.seq_activity_osd_monitor_target;
  if (state.window != 0) {
    const int64_t now = platform::SteadyNanos();
    // A move is needed only after the window was hidden or a placement setting changed. Otherwise
    // it is raised about once a second, to get back above windows that have since gone on top.
    if (!platform::IsDisplayWindowVisible(state.window) || target != state.last_target || x != state.last_x ||
        y != state.last_y) {
      platform::MoveDisplayWindowTopmost(state.window, ComputePosition(x, y));
    } else if (now - state.topmost_ns >= kTopmostRefreshNs) {
      platform::RaiseDisplayWindow(state.window);
      state.topmost_ns = now;
    }
    platform::ShowDisplayWindow(state.window);
  } else if (!Create(x, y)) {
    return;
  }
  // Recorded after Create as well, or the next call would see changed settings and move the window
  // again.
  state.last_x = x;
  state.last_y = y;
  state.last_target = target;
  if (!platform::IsDisplayWindowVisible(state.window)) return;
  Paint(state.window);
  // The first paint (and each change of rows) gives the window its size; placed for another
  // size, a window anchored at the right or bottom would reach past the monitor's edge.
  if (state.painted_width != 0 &&
      (state.painted_width != state.placed_width || state.painted_height != state.placed_height)) {
    platform::MoveDisplayWindowTopmost(state.window, ComputePosition(x, y));
  }
}

// Painted size and key stay behind; a later Refresh may make a new window, and Create then zeroes
// the size.
void Destroy() {
  if (state.window != 0) platform::DestroyDisplayWindow(state.window);
  state.window = 0;
}

void Reset() { state = State{}; }

}  // namespace SeqActivityOsd
