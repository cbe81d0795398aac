#include "platform/linux/typing_keys_x11.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>
#include <unordered_map>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11_error_trap.h"
#include "platform/spare_key_codes.h"
#include "platform/timing.h"

namespace platform::x11 {
namespace {

constexpr unsigned kMapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;
constexpr unsigned kMapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;

// The character a keysym types; 0 for none. Keypad keys are left out: they type digits only
// while Num Lock is on, and programs tell them from the main keys.
uint32_t CharacterOf(KeySym sym) {
  if (sym == NoSymbol || IsKeypadKey(sym)) return 0;
  return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
}

// The character that a code point is typed as: a line feed is the Return key, as in a text field.
uint32_t Typed(uint32_t code_point) { return code_point == '\n' ? '\r' : code_point; }

// ---- The spare codes of the X keyboard, under the shared rule ----

// A bound code holds one keysym on one level.
bool KeyHolds(XkbDescPtr xkb, unsigned code, KeySym sym) {
  if (code < xkb->min_key_code || code > xkb->max_key_code) return false;
  return XkbKeyNumGroups(xkb, code) == 1 && XkbKeyNumSyms(xkb, code) == 1 && XkbKeySymEntry(xkb, code, 0, 0) == sym;
}

KeySym SymOf(uint32_t character) { return static_cast<KeySym>(xkb_utf32_to_keysym(character)); }

void Empty(XkbDescPtr xkb, unsigned code) {
  int types[XkbNumKbdGroups] = {};
  XkbChangeTypesOfKey(xkb, static_cast<int>(code), 0, XkbAllGroupsMask, types, nullptr);
}

bool Bind(XkbDescPtr xkb, unsigned code, KeySym sym) {
  // From an empty key: Xlib resizes a bound key's actions too, which the map as fetched lacks.
  Empty(xkb, code);
  int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
  if (XkbChangeTypesOfKey(xkb, static_cast<int>(code), 1, XkbGroup1Mask, types, nullptr) != Success) return false;
  KeySym* syms = XkbResizeKeySyms(xkb, static_cast<int>(code), 1);
  if (!syms) return false;
  syms[0] = sym;
  return true;
}

// The key codes a change touches, sent to the server as one range.
struct KeyRange {
  unsigned lo = 256, hi = 0;
  void Add(unsigned code) {
    lo = std::min(lo, code);
    hi = std::max(hi, code);
  }
  bool Empty() const { return lo > hi; }
};

// One change of the map: the keys of the range as the client copy has them, in one request, so
// that every client hears of it once. Keys in the range that we did not touch are sent as the
// server gave them.
void Commit(Display* display, XkbDescPtr xkb, const KeyRange& range) {
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;  // the keys' types go with their symbols
  changes.first_key_sym = static_cast<KeyCode>(range.lo);
  changes.num_key_syms = static_cast<unsigned char>(range.hi - range.lo + 1);
  XkbChangeMap(display, xkb, &changes);
  XSync(display, False);
}

class X11Keyboard final : public SpareKeyCodes::Keyboard {
 public:
  explicit X11Keyboard(Display* display) : display_(display) {}
  ~X11Keyboard() override { Free(); }
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool Read() override {
    Free();
    ErrorTrap trap(display_);
    xkb_ = XkbGetMap(display_, kMapParts, XkbUseCoreKbd);
    if (xkb_ && !xkb_->map) Free();
    return xkb_ != nullptr;
  }
  // From the top of the range down: the codes below are the ones keyboards have keys for.
  std::vector<unsigned> EmptyCodes() override {
    std::vector<unsigned> empty;
    for (int code = xkb_->max_key_code; code > xkb_->min_key_code && code > 8; --code) {
      const auto c = static_cast<unsigned>(code);
      if (XkbKeyNumGroups(xkb_, c) == 0 && xkb_->map->modmap[c] == 0) empty.push_back(c);
    }
    return empty;
  }
  bool Holds(unsigned code, uint32_t character) override { return KeyHolds(xkb_, code, SymOf(character)); }
  bool Bindable(uint32_t character) override { return SymOf(character) != NoSymbol; }
  bool Write(const std::vector<SpareChoice::Bind>& binds) override {
    ErrorTrap trap(display_);
    KeyRange range;
    for (const SpareChoice::Bind& bind : binds) {
      if (bind.character == 0) {
        Empty(xkb_, bind.code);
      } else if (!Bind(xkb_, bind.code, SymOf(bind.character))) {
        continue;
      }
      range.Add(bind.code);
    }
    if (range.Empty()) return false;
    Commit(display_, xkb_, range);
    return !trap.Failed();
  }
  int64_t Now() override { return SteadyNanos(); }
  void SleepUntil(int64_t when) override { std::this_thread::sleep_for(std::chrono::nanoseconds(when - Now())); }

 private:
  void Free() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = nullptr;
  }

  Display* display_;
  XkbDescPtr xkb_ = nullptr;
};

SpareKeyCodes& Spares() {
  static auto* spares = new SpareKeyCodes;  // outlives threads that type during exit
  return *spares;
}

// ---- What one thread knows of the keyboard ----

// The map as last fetched on the thread's connection (fetched again after any change of it), the
// modifier state it last read, and how each character on the map is typed in that state.
struct ThreadKeyboard {
  Display* display = nullptr;
  int xkb_event = -1;
  XkbDescPtr xkb = nullptr;
  bool state_known = false;
  unsigned mods = 0;
  int group = 0;
  std::unordered_map<uint32_t, Keystroke> strokes;
  SpareKeyCodes::Typist typist = 0;

  ~ThreadKeyboard() {
    Forget();
    if (typist) Spares().Forget(typist);
  }
  void Forget() {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    xkb = nullptr;
    state_known = false;
    strokes.clear();
  }
};

thread_local ThreadKeyboard t_keyboard;

void Attach(ThreadKeyboard& k, Display* display) {
  k.Forget();
  k.display = display;
  k.xkb_event = -1;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
    k.xkb_event = event;
    XkbSelectEvents(display, XkbUseCoreKbd, kMapEvents, kMapEvents);
  }
}

Bool IsMapChange(Display* /*display*/, XEvent* event, XPointer arg) {
  if (event->type == MappingNotify) return event->xmapping.request != MappingPointer;
  const int xkb_event = *reinterpret_cast<const int*>(arg);
  if (xkb_event < 0 || event->type != xkb_event) return False;
  const int kind = reinterpret_cast<const XkbAnyEvent*>(event)->xkb_type;
  return kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
}

// Takes the notices of map changes that have come in on the connection; true when there were any.
bool TakeMapChanges(ThreadKeyboard& k) {
  bool changed = false;
  XEvent event;
  while (XCheckIfEvent(k.display, &event, &IsMapChange, reinterpret_cast<XPointer>(&k.xkb_event))) {
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    changed = true;
  }
  return changed;
}

int LevelOf(const XkbKeyTypeRec& type, unsigned mods) {
  const unsigned relevant = mods & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

// The group of a key that the state's group selects; -1 for a key without symbols.
int GroupOf(XkbDescPtr xkb, unsigned code, int group) {
  const int n = XkbKeyNumGroups(xkb, code);
  if (n == 0) return -1;
  if (group < n) return group;
  const unsigned char info = XkbKeyGroupInfo(xkb, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return n - 1;
    case XkbRedirectIntoRange: {
      const int redirect = XkbOutOfRangeGroupNumber(info);
      return redirect < n ? redirect : 0;
    }
    default: return group % n;
  }
}

struct ShiftKey {
  unsigned mask;
  unsigned keycode;
};

// The modifier keys that typing holds: the shifts that select a level while they are down. Lock
// keys are never pressed (a press would change the user's lock state), nor a group switch.
std::vector<ShiftKey> LevelShiftKeys(XkbDescPtr xkb) {
  std::vector<ShiftKey> keys;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const auto c = static_cast<unsigned>(code);
    if (XkbKeyNumGroups(xkb, c) == 0) continue;
    const KeySym sym = XkbKeySymEntry(xkb, c, 0, 0);
    if (sym != XK_Shift_L && sym != XK_Shift_R && sym != XK_ISO_Level3_Shift && sym != XK_ISO_Level5_Shift) continue;
    const unsigned mask = xkb->map->modmap[c];
    const bool known = std::any_of(keys.begin(), keys.end(), [&](const ShiftKey& k) { return k.mask == mask; });
    if (mask != 0 && !known && keys.size() < 3) keys.push_back({mask, c});
  }
  return keys;
}

// Every character on the map, with the key that types it in this state and the fewest shifts
// to add; among equals the lowest key code.
void Recompute(ThreadKeyboard& k, unsigned mods, int group) {
  k.strokes.clear();
  k.mods = mods;
  k.group = group;
  k.state_known = true;
  XkbDescPtr xkb = k.xkb;
  if (!xkb || !xkb->map || !xkb->map->types) return;
  const std::vector<ShiftKey> shifts = LevelShiftKeys(xkb);
  unsigned pressable = 0;
  for (const ShiftKey& s : shifts) pressable |= s.mask;
  for (int code = std::max<int>(xkb->min_key_code, 9); code <= xkb->max_key_code; ++code) {
    const auto c = static_cast<unsigned>(code);
    const int g = GroupOf(xkb, c, group);
    if (g < 0) continue;
    const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, c, g);
    const unsigned held = mods & type.mods.mask;
    const unsigned addable = pressable & type.mods.mask & ~held;
    for (int level = 0; level < type.num_levels; ++level) {
      const uint32_t character = CharacterOf(XkbKeySymEntry(xkb, c, level, g));
      if (character == 0) continue;
      int best = -1;
      unsigned best_add = 0;
      for (unsigned add = addable;; add = (add - 1) & addable) {
        const int count = std::popcount(add);
        if (LevelOf(type, held | add) == level && (best < 0 || count < best)) {
          best = count;
          best_add = add;
        }
        if (add == 0) break;
      }
      if (best < 0) continue;
      const auto found = k.strokes.find(character);
      if (found != k.strokes.end() && found->second.modifier_count <= best) continue;
      Keystroke stroke;
      stroke.keycode = c;
      for (const ShiftKey& s : shifts) {
        if (best_add & s.mask) stroke.modifiers[stroke.modifier_count++] = s.keycode;
      }
      k.strokes[character] = stroke;
    }
  }
}

void Refetch(ThreadKeyboard& k) {
  k.Forget();
  k.xkb = XkbGetMap(k.display, kMapParts, XkbUseCoreKbd);
}

}  // namespace

void ReadyToType(Display* display, const std::vector<uint32_t>& code_points) {
  ThreadKeyboard& k = t_keyboard;
  if (k.display != display) Attach(k, display);
  if (k.typist == 0) k.typist = Spares().NewTypist();
  // A round trip: the notices of map changes made before it are in when it returns.
  XkbStateRec state{};
  const bool state_read = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
  if (TakeMapChanges(k) || !k.xkb) Refetch(k);
  const unsigned mods = state_read ? state.mods : 0;
  const int group = state_read ? state.group : 0;
  if (!k.state_known || mods != k.mods || group != k.group) Recompute(k, mods, group);

  std::vector<uint32_t> characters;
  for (const uint32_t code_point : code_points) {
    const uint32_t character = Typed(code_point);
    if (std::find(characters.begin(), characters.end(), character) == characters.end()) characters.push_back(character);
  }
  X11Keyboard keyboard(display);
  const bool changed = Spares().Ready(keyboard, k.typist, characters, [&](uint32_t c) {
    const auto found = k.strokes.find(c);
    return found == k.strokes.end() ? 0u : found->second.keycode;
  });
  if (changed) {
    // The change comes back as notices; the map is read once more, with the bindings in it.
    XSync(display, False);
    TakeMapChanges(k);
    Refetch(k);
    Recompute(k, mods, group);
  }
}

Keystroke StrokeOf(uint32_t code_point) {
  const auto found = t_keyboard.strokes.find(Typed(code_point));
  return found == t_keyboard.strokes.end() ? Keystroke{} : found->second;
}

void ReleaseTypingKeys(Display* display) {
  X11Keyboard keyboard(display);
  Spares().Release(keyboard);
}

}  // namespace platform::x11
