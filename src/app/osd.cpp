/*
 * Supplies what the two on-screen displays have in common: colours, monitor choice, placement,
 * drawing pieces and fonts. Colours flow from the active profile through the page's overrides into
 * two records, which BeginPicture takes as an argument when a display starts a picture. Placement
 * runs in two steps: PickMonitor chooses a rectangle, then AnchorPoint turns stored coordinates
 * into a point on it. The overrides, colour records and fonts are plain globals without a lock, so
 * calls belong on one thread.
 */
#include "app/osd.h"

#include <algorithm>

#include "app/cps_osd.h"
#include "app/main_window.h"
#include "app/region_pick.h"
#include "app/seq_activity_osd.h"
#include "engine/input_sender.h"
#include "model/global_config.h"
#include "platform/desktop.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "sequence/click_pick.h"
#include "store/store.h"

namespace Osd {

OsdColors cps_colors;
OsdColors seq_colors;
std::string text_color, bg_color, accent_color, hotkey_text;
Fonts fonts;

namespace {

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Text that does not parse, the empty string included, leaves the colour as it was; ApplyColors
// relies on this to layer its sources.
void TakeColor(const std::string& text, uint32_t& color) {
  if (const std::optional<uint32_t> parsed = ParseColor(text)) color = *parsed;
}

// The values stand for a missing store: empty texts keep the OsdColors defaults, while 245
// replaces that struct's own alpha.
struct ProfileLook {
  std::string accent, bg, text;
  int alpha = 245;
};

ProfileLook ReadProfileLook() {
  if (!Store::instance) return {};
  // The callback returns copies, so nothing refers to the profile once the read is over.
  return Store::instance->ReadCurrentProfile([](const Profile& active) {
    const ProfileSettings& c = active.cfg;
    // Written so that an opacity that is not a number gives 0 rather than an undefined conversion.
    const float scaled = c.overlay_opacity * 245.0f;
    // An opacity of 0.5 gives 122.5, cut to 122; 1 or more gives 245, so a display is never fully
    // opaque, and negative values give 0.
    const int alpha = scaled >= 245.0f ? 245 : scaled > 0.0f ? static_cast<int>(scaled) : 0;
    return ProfileLook{c.ct_accent, c.ct_bg, c.ct_tp, alpha};
  });
}

// The monitor of the centre of a rectangle; a point between monitors takes the nearest one.
std::optional<MonitorInfo::Rect> MonitorAtCentre(const std::vector<MonitorInfo>& monitors,
                                                 const MonitorInfo::Rect& rect) {
  // Half the extent is added to the near edge, which also suits monitors at negative coordinates:
  // -1920 to 0 gives -960.
  const int32_t cx = rect.left + (rect.right - rect.left) / 2, cy = rect.top + (rect.bottom - rect.top) / 2;
  std::vector<platform::Rect> candidates;
  for (const MonitorInfo& m : monitors) candidates.push_back({m.rect.left, m.rect.top, m.rect.right, m.rect.bottom});
  // The point is passed as a rectangle of one pixel. Candidates keep the order of the monitors, so
  // the index found fits both lists.
  const int nearest = platform::NearestRectIndex({cx, cy, cx + 1, cy + 1}, candidates);
  if (nearest < 0) return std::nullopt;
  return monitors[static_cast<size_t>(nearest)].rect;
}

std::optional<MonitorInfo::Rect> NamedMonitor(const std::vector<MonitorInfo>& monitors, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (const MonitorInfo& m : monitors) {
    if (m.device == name) return MonitorAtCentre(monitors, m.rect);
  }
  return std::nullopt;
}

// The monitor marked primary; without one, the monitor holding (0, 0), else the first.
std::optional<MonitorInfo::Rect> PrimaryMonitor(const std::vector<MonitorInfo>& monitors) {
  for (const MonitorInfo& m : monitors) {
    if (m.primary) return m.rect;
  }
  for (const MonitorInfo& m : monitors) {
    // Right and bottom are exclusive: a monitor that ends at x = 0 does not hold the origin.
    if (m.rect.left <= 0 && m.rect.top <= 0 && m.rect.right > 0 && m.rect.bottom > 0) return m.rect;
  }
  if (monitors.empty()) return std::nullopt;
  return monitors.front().rect;
}

// One axis of AnchorPoint; near_code is that axis's first special value, with centre and far edge
// one and two below it. On an axis from 0 to 1920 with size 200 and near_code -1000: 30 gives 30,
// -1000 gives 16, -1001 gives 860 and -1002 gives 1704. A value such as -5 gives 1704 with
// kFarEdge, else 16.
int32_t Axis(int32_t value, int32_t low, int32_t high, int32_t size, int32_t near_code, OtherNegative other) {
  if (value >= 0) return low + value;
  if (value == near_code) return low + 16;
  if (value == near_code - 1) return low + (high - low) / 2 - size / 2;
  if (value == near_code - 2 || other == OtherNegative::kFarEdge) return high - size - 16;
  return low + 16;
}

}  // namespace

std::optional<uint32_t> ParseColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t channels[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::optional<int> high = HexDigit(text[1 + 2 * i]), low = HexDigit(text[2 + 2 * i]);
    if (!high || !low) return std::nullopt;
    channels[i] = static_cast<uint32_t>(*high * 16 + *low);
  }
  // Red lands in the lowest byte, the reverse of the text's order: "#112233" becomes 0x332211.
  return channels[0] | channels[1] << 8 | channels[2] << 16;
}

void ApplyColors() {
  const ProfileLook look = ReadProfileLook();
  // Starts from the defaults rather than the current record, so a colour from an earlier profile
  // cannot linger when the new text is unusable.
  OsdColors colors;
  colors.alpha = static_cast<uint8_t>(look.alpha);
  TakeColor(look.accent, colors.accent);
  TakeColor(look.bg, colors.bg);
  TakeColor(look.text, colors.text);
  // Overrides come after the profile's colours because the last valid text wins.
  TakeColor(accent_color, colors.accent);
  TakeColor(bg_color, colors.bg);
  TakeColor(text_color, colors.text);
  cps_colors = colors;
  seq_colors = colors;
}

void SetPageOverrides(const std::string& accent, const std::string& bg, const std::string& text,
                      const std::string& hotkey) {
  // An empty colour keeps the earlier override instead of clearing it, whereas an empty hotkey
  // text does clear the old one.
  if (!accent.empty()) accent_color = accent;
  if (!bg.empty()) bg_color = bg;
  if (!text.empty()) text_color = text;
  hotkey_text = hotkey;
}

bool OwnWindowInFront() {
  const platform::WindowId front = platform::ForegroundWindow();
  if (front == 0) return false;
  // Our dialogs are windows of their own here, not children of the main window.
  return front == InputSender::OwnWindow() || platform::WindowProcessId(front) == platform::CurrentProcessId();
}

bool PickUnderWay() { return ClickPick::request != nullptr || RegionPick::IsOpen(); }

bool IsOtherAppFullscreen() {
  const platform::WindowId front = platform::ForegroundWindow();
  if (front == 0 || OwnWindowInFront()) return false;
  if (platform::IsDesktopWindow(front)) return false;

  // The frame counts: a window whose title bar is on screen does not fill the monitor.
  platform::Rect window;
  if (!platform::GetOtherWindowFrameRect(front, &window)) return false;
  std::vector<platform::Rect> monitors;
  for (const platform::Monitor& m : platform::ListMonitors()) monitors.push_back({m.left, m.top, m.right, m.bottom});
  const int nearest = platform::NearestRectIndex(window, monitors);
  if (nearest < 0) return false;
  // A window across two monitors is judged against the one nearest to it. Reaching past the edges
  // still counts as covering, since the comparisons are not strict.
  const platform::Rect& monitor = monitors[static_cast<size_t>(nearest)];
  return window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
         window.bottom >= monitor.bottom;
}

std::optional<MonitorInfo::Rect> PickMonitorFrom(const std::vector<MonitorInfo>& monitors, const std::string& target,
                                                 bool redirect_enabled, const std::string& redirect_target) {
  // The redirect matters just when the target is empty or matches no monitor; a target that is
  // present wins even with redirection on.
  if (const auto named = NamedMonitor(monitors, target)) return named;
  if (redirect_enabled && !redirect_target.empty()) {
    if (const auto redirected = NamedMonitor(monitors, redirect_target)) return redirected;
  }
  return PrimaryMonitor(monitors);
}

std::optional<MonitorInfo::Rect> PickMonitor(const std::string& target) {
  // The UI thread is the only writer of the global settings, so it reads them without the lock.
  return PickMonitorFrom(ListMonitors(), target, g_global_config.monitor_redirect_enabled,
                         g_global_config.monitor_redirect_target);
}

platform::Point AnchorPoint(const MonitorInfo::Rect& monitor, int32_t x, int32_t y, int32_t width, int32_t height,
                            OtherNegative other) {
  return {Axis(x, monitor.left, monitor.right, width, -1000, other),
          Axis(y, monitor.top, monitor.bottom, height, -1010, other)};
}

platform::DrawOp TextOp(int32_t x, int32_t y, platform::FontId font, uint32_t color, std::string text) {
  platform::DrawOp op;
  op.kind = platform::DrawOp::Kind::kText;
  // A text carries no extent: both corners are the same point.
  op.rect = {x, y, x, y};
  op.font = font;
  op.color = color;
  op.text = std::move(text);
  return op;
}

platform::DrawOp FillOp(const platform::Rect& rect, uint32_t color, platform::DrawOp::Kind kind) {
  platform::DrawOp op;
  op.kind = kind;
  op.rect = rect;
  op.color = color;
  return op;
}

platform::DisplayPicture BeginPicture(platform::WindowId window, int32_t width, int32_t height, int32_t corner,
                                      const OsdColors& colors, int32_t& painted_width, int32_t& painted_height) {
  // The painted size belongs to the caller, one pair per window, and must persist between calls;
  // otherwise the window would be resized for each picture.
  if (width != painted_width || height != painted_height) {
    platform::ResizeDisplayWindow(window, width, height, corner, corner);
    painted_width = width;
    painted_height = height;
  }
  // Set on each call, so a changed opacity shows even when the size stays the same.
  platform::SetDisplayWindowAlpha(window, colors.alpha);
  platform::DisplayPicture picture;
  picture.width = width;
  picture.height = height;
  picture.background = colors.bg;
  return picture;
}

void CreateFonts() {
  fonts.cps_value = platform::CreateDisplayFont(21, 700);
  fonts.cps_small = platform::CreateDisplayFont(11, 500);
  fonts.seq_row = platform::CreateDisplayFont(14, 500);
  fonts.seq_header = platform::CreateDisplayFont(11, 700);
}

void DestroyDisplays() {
  // Both displays end before the fonts they share are deleted.
  CpsOsd::Destroy();
  SeqActivityOsd::Destroy();
  for (platform::FontId* font : {&fonts.cps_value, &fonts.cps_small, &fonts.seq_row, &fonts.seq_header}) {
    platform::DeleteDisplayFont(*font);
    *font = 0;
  }
}

void Reset() {
  cps_colors = {};
  seq_colors = {};
  text_color.clear();
  bg_color.clear();
  accent_color.clear();
  hotkey_text.clear();
  fonts = {};
}

}  // namespace Osd
