#include "platform/linux/typing_keys_x11.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11_display.h"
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

// Whether a program that applies Caps Lock itself shows another keysym for this one (its
// capital), by Xlib's case tables or xkbcommon's.
bool LockChanges(KeySym sym) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  return upper != sym || xkb_keysym_to_upper(static_cast<xkb_keysym_t>(sym)) != sym;
}

int LevelOf(const XkbKeyTypeRec& type, unsigned mods) {
  const unsigned relevant = mods & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

// Whether every program takes Caps Lock as used up by the key in this state, so that none
// changes the keysym's case: Xlib counts the modifiers of the key's type; GTK only those of the
// type's entries that select a level whose keysym differs from the first level's.
bool LockConsumed(XkbDescPtr xkb, unsigned code, int group, const XkbKeyTypeRec& type, unsigned mods) {
  if (!(type.mods.mask & LockMask)) return false;
  const KeySym first = XkbKeySymEntry(xkb, code, 0, group);
  const unsigned relevant = mods & type.mods.mask;
  unsigned consumed = 0, preserved = 0;
  bool matched = false;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (!entry.active || XkbKeySymEntry(xkb, code, entry.level, group) == first) continue;
    const unsigned preserve = type.preserve ? type.preserve[i].mask : 0;
    if (std::popcount(entry.mods.mask) == 1 || relevant == entry.mods.mask) consumed |= entry.mods.mask & ~preserve;
    if (!matched && relevant == entry.mods.mask) {
      preserved = preserve;
      matched = true;
    }
  }
  return (consumed & ~preserved & LockMask) != 0;
}

// ---- How a spare key code carries its character ----

// The keysym of its first level, the keysym of every other level, and its key type.
struct Face {
  int type = XkbOneLevelIndex;
  int width = 1;
  KeySym first = NoSymbol;
  KeySym rest = NoSymbol;
  bool operator==(const Face&) const = default;
};

// The alphabetic type as the keymaps have it: Shift and Lock each select the second level, and
// neither is preserved.
bool AlphabeticFits(XkbDescPtr xkb) {
  if (!xkb->map || xkb->map->num_types <= XkbAlphabeticIndex) return false;
  const XkbKeyTypeRec& type = xkb->map->types[XkbAlphabeticIndex];
  if ((type.mods.mask & (ShiftMask | LockMask)) != (ShiftMask | LockMask) || type.num_levels != 2) return false;
  for (int i = 0; type.preserve && i < type.map_count; ++i) {
    if (type.preserve[i].mask & LockMask) return false;
  }
  return LevelOf(type, ShiftMask) == 1 && LevelOf(type, LockMask) == 1;
}

// A character that Caps Lock would change goes on two levels, under its keysym and its Unicode
// keysym, which type the same character: the alphabetic type puts Shift and Lock on the second
// level, so every program counts Lock as used up (GTK only when the second level's keysym
// differs from the first's) and no state of Shift and Lock changes the character. Without a
// keysym of its own besides the Unicode one, the first level stays empty and the character is
// typed on the second.
std::optional<Face> FaceOf(XkbDescPtr xkb, uint32_t character) {
  const auto sym = static_cast<KeySym>(xkb_utf32_to_keysym(character));
  if (sym == NoSymbol) return std::nullopt;
  if (!LockChanges(sym) || !AlphabeticFits(xkb)) return Face{XkbOneLevelIndex, 1, sym, NoSymbol};
  const KeySym unicode = 0x1000000 + character;
  return Face{XkbAlphabeticIndex, 2, sym == unicode ? NoSymbol : sym, unicode};
}

bool KeyHasFace(XkbDescPtr xkb, unsigned code, const Face& face) {
  if (code < xkb->min_key_code || code > xkb->max_key_code) return false;
  if (XkbKeyNumGroups(xkb, code) != 1 || XkbKeyGroupWidth(xkb, code, 0) != face.width) return false;
  if (XkbKeySymEntry(xkb, code, 0, 0) != face.first) return false;
  for (int level = 1; level < face.width; ++level) {
    if (XkbKeySymEntry(xkb, code, level, 0) != face.rest) return false;
  }
  return true;
}

void Empty(XkbDescPtr xkb, unsigned code) {
  int types[XkbNumKbdGroups] = {};
  XkbChangeTypesOfKey(xkb, static_cast<int>(code), 0, XkbAllGroupsMask, types, nullptr);
}

bool SetFace(XkbDescPtr xkb, unsigned code, const Face& face) {
  // From an empty key: Xlib resizes a bound key's actions too, which the map as fetched lacks.
  Empty(xkb, code);
  int types[XkbNumKbdGroups] = {face.type, face.type, face.type, face.type};
  if (XkbChangeTypesOfKey(xkb, static_cast<int>(code), 1, XkbGroup1Mask, types, nullptr) != Success) return false;
  KeySym* syms = XkbResizeKeySyms(xkb, static_cast<int>(code), face.width);
  if (!syms) return false;
  syms[0] = face.first;
  for (int level = 1; level < face.width; ++level) syms[level] = face.rest;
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

// ---- The record of what the program has bound, for a later run ----

// The X server keeps a binding after its client is gone: a run that was killed leaves its codes
// bound for the rest of the session. Each change is recorded on the root window, before the
// change and for as long as the binding stands, as the key code and how it was bound; the next
// run empties those codes that still hold what was recorded, and no other.
constexpr char kRecordName[] = "_TAVRIN_TYPING_KEYS";
constexpr int kRecordFields = 4;  // code, width, first keysym, other keysym

struct Recorded {
  unsigned code = 0;
  Face face;
  bool operator==(const Recorded&) const = default;
};

std::vector<Recorded> ReadRecord(Display* display) {
  const Atom name = XInternAtom(display, kRecordName, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Recorded> record;
  if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 4096, False, XA_INTEGER, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_INTEGER && format == 32 && data) {
    const auto* fields = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i + kRecordFields <= count; i += kRecordFields) {
      Recorded entry;
      entry.code = static_cast<unsigned>(fields[i]);
      entry.face.width = static_cast<int>(fields[i + 1]);
      entry.face.first = static_cast<KeySym>(fields[i + 2]);
      entry.face.rest = static_cast<KeySym>(fields[i + 3]);
      record.push_back(entry);
    }
  }
  if (data) XFree(data);
  return record;
}

void WriteRecord(Display* display, const std::vector<Recorded>& record) {
  const Atom name = XInternAtom(display, kRecordName, False);
  if (record.empty()) {
    XDeleteProperty(display, DefaultRootWindow(display), name);
    return;
  }
  std::vector<long> fields;
  for (const Recorded& entry : record) {
    fields.insert(fields.end(), {static_cast<long>(entry.code), entry.face.width, static_cast<long>(entry.face.first),
                                 static_cast<long>(entry.face.rest)});
  }
  XChangeProperty(display, DefaultRootWindow(display), name, XA_INTEGER, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(fields.data()), static_cast<int>(fields.size()));
}

// ---- The spare codes of the X keyboard, under the shared rule ----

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
  bool Holds(unsigned code, uint32_t character) override {
    const std::optional<Face> face = FaceOf(xkb_, character);
    return face && KeyHasFace(xkb_, code, *face);
  }
  bool Bindable(uint32_t character) override { return FaceOf(xkb_, character).has_value(); }
  std::vector<unsigned> LeftBehind() override {
    std::vector<unsigned> codes;
    for (const Recorded& entry : ReadRecord(display_)) {
      if (KeyHasFace(xkb_, entry.code, entry.face)) codes.push_back(entry.code);
    }
    return codes;
  }
  bool Write(const std::vector<SpareChoice::Bind>& binds) override {
    ErrorTrap trap(display_);
    std::vector<Recorded> record = ReadRecord(display_);
    const size_t recorded = record.size();
    KeyRange range;
    for (const SpareChoice::Bind& bind : binds) {
      if (bind.character == 0) {
        Empty(xkb_, bind.code);
        range.Add(bind.code);
        continue;
      }
      const std::optional<Face> face = FaceOf(xkb_, bind.character);
      if (!face || !SetFace(xkb_, bind.code, *face)) continue;
      if (std::find(record.begin(), record.end(), Recorded{bind.code, *face}) == record.end()) {
        record.push_back({bind.code, *face});
      }
      range.Add(bind.code);
    }
    if (range.Empty()) return false;
    if (record.size() != recorded) WriteRecord(display_, record);
    Commit(display_, xkb_, range);
    // From now on only what stands: the codes emptied or rebound, or changed by others, go.
    const size_t before = record.size();
    std::erase_if(record, [&](const Recorded& entry) { return !KeyHasFace(xkb_, entry.code, entry.face); });
    if (record.size() != before || record.empty()) WriteRecord(display_, record);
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

// ---- Shift keys pressed again for the user ----

// Bit k: key code k. Set by the thread that pressed it again, cleared by whichever thread
// releases it first.
std::atomic<uint64_t> s_pressed_again[4];

bool AnyPressedAgain() {
  return std::any_of(std::begin(s_pressed_again), std::end(s_pressed_again),
                     [](const auto& w) { return w.load() != 0; });
}

bool IsDown(const char keys[32], unsigned code) { return (keys[code >> 3] >> (code & 7)) & 1; }

// The keys that the user's keyboards (all but XTest's) hold down now.
std::bitset<256> UserKeysDown(Display* display) {
  ErrorTrap trap(display);  // a device may go away meanwhile
  std::bitset<256> keys;
  for (const int device : SlaveKeyboards(display, false)) AddDeviceDown(display, device, &keys, nullptr);
  return keys;
}

// ---- What one thread knows of the keyboard ----

struct ShiftKey {
  unsigned mask;
  unsigned keycode;
};

// The map as last fetched on the thread's connection (fetched again after any change of it), the
// state it last read, and how each character on the map is typed in that state.
struct ThreadKeyboard {
  Display* display = nullptr;
  int xkb_event = -1;
  XkbDescPtr xkb = nullptr;
  std::vector<ShiftKey> shifts;  // the shifts that typing presses, one key for each
  bool state_known = false;
  unsigned mods = 0, base = 0, fixed = 0;  // fixed: locked or latched, never let go
  int group = 0;
  // The shift keys down now, which a stroke may let go; those of them the user's keyboards hold.
  std::vector<unsigned> held_shift_keys;
  std::bitset<256> users_hold;
  std::unordered_map<uint32_t, Keystroke> strokes;
  SpareKeyCodes::Typist typist = 0;

  ~ThreadKeyboard() {
    Forget();
    if (typist) Spares().Forget(typist);
  }
  void Forget() {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    xkb = nullptr;
    shifts.clear();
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

void Refetch(ThreadKeyboard& k) {
  k.Forget();
  k.xkb = XkbGetMap(k.display, kMapParts, XkbUseCoreKbd);
  if (k.xkb && k.xkb->map) k.shifts = LevelShiftKeys(k.xkb);
}

// The held keys that give the state's shifts (a shift held some other way cannot be let go).
unsigned ReleasableShifts(const ThreadKeyboard& k) {
  unsigned releasable = 0;
  for (const ShiftKey& shift : k.shifts) {
    if (!(k.base & shift.mask) || (k.fixed & shift.mask)) continue;
    const bool held_by_key = std::any_of(k.held_shift_keys.begin(), k.held_shift_keys.end(),
                                         [&](unsigned code) { return k.xkb->map->modmap[code] & shift.mask; });
    if (held_by_key) releasable |= shift.mask;
  }
  return releasable;
}

// The cheapest way to the level: fewest of the user's shifts let go, then fewest pressed.
struct LevelWay {
  int cost = -1;
  unsigned add = 0, drop = 0;
};

LevelWay WayToLevel(XkbDescPtr xkb, unsigned code, int group, const XkbKeyTypeRec& type, int level, unsigned mods,
                    unsigned addable, unsigned droppable) {
  const KeySym sym = XkbKeySymEntry(xkb, code, level, group);
  LevelWay best;
  for (unsigned add = addable;; add = (add - 1) & addable) {
    for (unsigned drop = droppable;; drop = (drop - 1) & droppable) {
      const unsigned state = (mods | add) & ~drop;
      const bool right_level = LevelOf(type, state) == level;
      // A program applying Caps Lock itself would show another character.
      const bool lock_kept = !(state & LockMask) || !LockChanges(sym) || LockConsumed(xkb, code, group, type, state);
      const int cost = 4 * std::popcount(drop) + std::popcount(add);
      if (right_level && lock_kept && (best.cost < 0 || cost < best.cost)) best = {cost, add, drop};
      if (drop == 0) break;
    }
    if (add == 0) break;
  }
  return best;
}

Keystroke MakeStroke(const ThreadKeyboard& k, unsigned code, const LevelWay& way) {
  Keystroke stroke;
  stroke.keycode = code;
  for (const ShiftKey& s : k.shifts) {
    if (way.add & s.mask) stroke.modifiers[stroke.modifier_count++] = s.keycode;
  }
  for (const unsigned held : k.held_shift_keys) {
    if (!(k.xkb->map->modmap[held] & way.drop) || stroke.released_count == stroke.released.size()) continue;
    if (k.users_hold[held]) stroke.users |= 1u << stroke.released_count;
    stroke.released[stroke.released_count++] = held;
  }
  return stroke;
}

// Every character on the map, with the key that types it in this state and the least change of
// the state; among equals the lowest key code.
void Recompute(ThreadKeyboard& k) {
  k.strokes.clear();
  XkbDescPtr xkb = k.xkb;
  if (!xkb || !xkb->map || !xkb->map->types) return;
  unsigned pressable = 0;
  for (const ShiftKey& s : k.shifts) pressable |= s.mask;
  const unsigned releasable = ReleasableShifts(k);
  std::unordered_map<uint32_t, int> costs;
  for (int code = std::max<int>(xkb->min_key_code, 9); code <= xkb->max_key_code; ++code) {
    const auto c = static_cast<unsigned>(code);
    const int g = GroupOf(xkb, c, k.group);
    if (g < 0) continue;
    const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, c, g);
    const unsigned addable = pressable & type.mods.mask & ~k.mods;
    const unsigned droppable = releasable & type.mods.mask;
    for (int level = 0; level < type.num_levels; ++level) {
      const uint32_t character = CharacterOf(XkbKeySymEntry(xkb, c, level, g));
      if (character == 0) continue;
      const LevelWay way = WayToLevel(xkb, c, g, type, level, k.mods, addable, droppable);
      if (way.cost < 0) continue;
      const auto known = costs.find(character);
      if (known != costs.end() && known->second <= way.cost) continue;
      costs[character] = way.cost;
      k.strokes[character] = MakeStroke(k, c, way);
    }
  }
}

// Reads the modifier state (a round trip: the notices of map changes made before it are in when
// it returns), the map when it has changed, and the shift keys held; works the strokes out
// again when any of it changed.
void ReadState(ThreadKeyboard& k) {
  XkbStateRec state{};
  const bool state_read = XkbGetState(k.display, XkbUseCoreKbd, &state) == Success;
  const bool map_changed = TakeMapChanges(k) || !k.xkb;
  if (map_changed) Refetch(k);
  const unsigned mods = state_read ? state.mods : 0, base = state_read ? state.base_mods : 0;
  const unsigned fixed = state_read ? (state.locked_mods | state.latched_mods) : 0;
  const int group = state_read ? state.group : 0;
  std::vector<unsigned> held;
  std::bitset<256> users_hold;
  unsigned shift_masks = 0;
  for (const ShiftKey& s : k.shifts) shift_masks |= s.mask;
  if (k.xkb && k.xkb->map && (base & shift_masks)) {
    char keys[32] = {};
    XQueryKeymap(k.display, keys);
    const std::bitset<256> users = UserKeysDown(k.display);
    for (int code = k.xkb->min_key_code; code <= k.xkb->max_key_code; ++code) {
      const auto c = static_cast<unsigned>(code);
      if (!IsDown(keys, c) || !(k.xkb->map->modmap[c] & shift_masks)) continue;
      held.push_back(c);
      if (users[c]) users_hold.set(c);
    }
  }
  if (!map_changed && k.state_known && mods == k.mods && base == k.base && fixed == k.fixed && group == k.group &&
      held == k.held_shift_keys && users_hold == k.users_hold) {
    return;
  }
  k.mods = mods;
  k.base = base;
  k.fixed = fixed;
  k.group = group;
  k.held_shift_keys = std::move(held);
  k.users_hold = users_hold;
  k.state_known = true;
  Recompute(k);
}

}  // namespace

void ReadyToType(Display* display, const std::vector<uint32_t>& code_points) {
  ThreadKeyboard& k = t_keyboard;
  if (k.display != display) Attach(k, display);
  if (k.typist == 0) k.typist = Spares().NewTypist();
  LetGoOfShiftsTheUserReleased(display);
  ReadState(k);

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
    Recompute(k);
  }
}

Keystroke StrokeOf(uint32_t code_point) {
  const auto found = t_keyboard.strokes.find(Typed(code_point));
  return found == t_keyboard.strokes.end() ? Keystroke{} : found->second;
}

void NotePressedAgain(unsigned keycode) {
  if (keycode < 256) s_pressed_again[keycode >> 6].fetch_or(uint64_t{1} << (keycode & 63));
}

bool TakePressedAgain(unsigned keycode) {
  if (keycode >= 256) return false;
  const uint64_t bit = uint64_t{1} << (keycode & 63);
  std::atomic<uint64_t>& word = s_pressed_again[keycode >> 6];
  // Read first: every key the program sends passes here, and nearly always no bit is set.
  return (word.load(std::memory_order_relaxed) & bit) != 0 && (word.fetch_and(~bit) & bit) != 0;
}

void LetGoOfShiftsTheUserReleased(Display* display) {
  if (!AnyPressedAgain()) return;
  const std::bitset<256> users = UserKeysDown(display);
  for (unsigned code = 8; code < 256; ++code) {
    if (!users[code] && TakePressedAgain(code)) XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XFlush(display);
}

void ReleaseTypingKeys(Display* display) {
  X11Keyboard keyboard(display);
  Spares().Release(keyboard);
  LetGoOfShiftsTheUserReleased(display);
  XSync(display, False);
}

}  // namespace platform::x11
