#include "platform/linux/typing_keys_x11.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11_error_trap.h"

namespace platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A client reads a key event with the map it has when it gets to the event: a bound key code
// keeps its character this long after its last use before it is given another or emptied.
constexpr auto kSettle = std::chrono::milliseconds(50);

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

// ---- Key codes bound to characters that the map lacks, for the whole process ----

struct Binding {
  KeySym sym = NoSymbol;
  uint32_t character = 0;
  Clock::time_point used;
};

struct SpareKeys {
  std::mutex mutex;
  std::map<unsigned, Binding> bound;  // by key code
};

SpareKeys& Spares() {
  static auto* spares = new SpareKeys;  // outlives threads that type during exit
  return *spares;
}

// Whether the key still holds the one keysym we bound to it.
bool KeyHolds(XkbDescPtr xkb, unsigned code, KeySym sym) {
  return XkbKeyNumGroups(xkb, code) == 1 && XkbKeyNumSyms(xkb, code) == 1 && XkbKeySymEntry(xkb, code, 0, 0) == sym;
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
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(range.lo);
  changes.num_key_syms = static_cast<unsigned char>(range.hi - range.lo + 1);
  XkbChangeMap(display, xkb, &changes);
  XSync(display, False);
}

void NoteUse(const std::vector<uint32_t>& characters) {
  SpareKeys& spares = Spares();
  std::lock_guard lock(spares.mutex);
  const Clock::time_point now = Clock::now();
  for (auto& [code, binding] : spares.bound) {
    if (std::find(characters.begin(), characters.end(), binding.character) != characters.end()) binding.used = now;
  }
}

// Binds the missing characters to key codes that the map leaves empty, from the top of the range;
// when none is left, to codes we bound before for characters that `wanted` does not hold, least
// recently used first. All in one change of the map. True when the map now holds characters
// that the thread's copy of it lacks.
bool BindSpares(Display* display, std::vector<uint32_t> missing, const std::vector<uint32_t>& wanted) {
  SpareKeys& spares = Spares();
  std::lock_guard lock(spares.mutex);
  ErrorTrap trap(display);
  XkbDescPtr xkb = XkbGetMap(display, kMapParts, XkbUseCoreKbd);
  if (!xkb || !xkb->map) {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return false;
  }
  // Another program may have changed the map, another thread bound what this one misses.
  std::erase_if(spares.bound, [&](const auto& entry) { return !KeyHolds(xkb, entry.first, entry.second.sym); });
  const size_t asked = missing.size();
  std::erase_if(missing, [&](uint32_t c) {
    return std::any_of(spares.bound.begin(), spares.bound.end(),
                       [&](const auto& entry) { return entry.second.character == c; });
  });
  const bool bound_elsewhere = missing.size() < asked;
  std::vector<unsigned> free_codes;
  for (int code = xkb->max_key_code; code > xkb->min_key_code && code > 8; --code) {
    const auto c = static_cast<unsigned>(code);
    if (XkbKeyNumGroups(xkb, c) == 0 && xkb->map->modmap[c] == 0 && !spares.bound.contains(c)) free_codes.push_back(c);
  }
  std::vector<unsigned> reusable;
  for (const auto& [code, binding] : spares.bound) {
    if (std::find(wanted.begin(), wanted.end(), binding.character) == wanted.end()) reusable.push_back(code);
  }
  std::sort(reusable.begin(), reusable.end(),
            [&](unsigned a, unsigned b) { return spares.bound[a].used < spares.bound[b].used; });
  KeyRange range;
  Clock::time_point settle{};
  size_t next_free = 0, next_reused = 0;
  for (const uint32_t character : missing) {
    const KeySym sym = xkb_utf32_to_keysym(character);
    if (sym == NoSymbol) continue;
    unsigned code = 0;
    if (next_free < free_codes.size()) {
      code = free_codes[next_free++];
    } else if (next_reused < reusable.size()) {
      code = reusable[next_reused++];
      settle = std::max(settle, spares.bound[code].used + kSettle);
    } else {
      break;
    }
    int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
    if (XkbChangeTypesOfKey(xkb, static_cast<int>(code), 1, XkbGroup1Mask, types, nullptr) != Success) continue;
    KeySym* syms = XkbResizeKeySyms(xkb, static_cast<int>(code), 1);
    if (!syms) continue;
    syms[0] = sym;
    spares.bound[code] = {sym, character, Clock::now()};
    range.Add(code);
  }
  if (!range.Empty()) {
    std::this_thread::sleep_until(settle);
    Commit(display, xkb, range);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return (!range.Empty() && !trap.Failed()) || bound_elsewhere;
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

  ~ThreadKeyboard() { Forget(); }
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
  // A round trip: the notices of map changes made before it are in when it returns.
  XkbStateRec state{};
  const bool state_read = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
  if (TakeMapChanges(k) || !k.xkb) Refetch(k);
  const unsigned mods = state_read ? state.mods : 0;
  const int group = state_read ? state.group : 0;
  if (!k.state_known || mods != k.mods || group != k.group) Recompute(k, mods, group);

  std::vector<uint32_t> wanted, missing;
  for (const uint32_t code_point : code_points) {
    const uint32_t character = Typed(code_point);
    if (std::find(wanted.begin(), wanted.end(), character) != wanted.end()) continue;
    wanted.push_back(character);
    if (!k.strokes.contains(character)) missing.push_back(character);
  }
  if (!missing.empty() && BindSpares(display, missing, wanted)) {
    // Our own change comes back as notices; the map is read once more, with the bindings in it.
    TakeMapChanges(k);
    Refetch(k);
    Recompute(k, mods, group);
  }
  NoteUse(wanted);
}

Keystroke StrokeOf(uint32_t code_point) {
  const auto found = t_keyboard.strokes.find(Typed(code_point));
  return found == t_keyboard.strokes.end() ? Keystroke{} : found->second;
}

void UnbindTypingKeys(Display* display) {
  SpareKeys& spares = Spares();
  std::lock_guard lock(spares.mutex);
  if (spares.bound.empty()) return;
  ErrorTrap trap(display);
  XkbDescPtr xkb = XkbGetMap(display, kMapParts, XkbUseCoreKbd);
  KeyRange range;
  Clock::time_point settle{};
  if (xkb && xkb->map) {
    int types[XkbNumKbdGroups] = {};
    for (const auto& [code, binding] : spares.bound) {
      // A key that another program has changed since is not ours any more.
      if (!KeyHolds(xkb, code, binding.sym)) continue;
      settle = std::max(settle, binding.used + kSettle);
      XkbChangeTypesOfKey(xkb, static_cast<int>(code), 0, XkbAllGroupsMask, types, nullptr);
      range.Add(code);
    }
  }
  spares.bound.clear();
  if (!range.Empty()) {
    std::this_thread::sleep_until(settle);
    Commit(display, xkb, range);
  }
  if (xkb) XkbFreeKeyboard(xkb, 0, True);
  trap.Failed();
}

}  // namespace platform::x11
