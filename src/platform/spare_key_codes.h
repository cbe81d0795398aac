#pragma once
// Key codes that the keyboard map leaves empty ("spare" codes), given to characters that the map
// lacks so that they can be typed. Every binding is a change of the map that every program on
// the desktop must read again, so the characters of a text are bound together, in one change,
// and stay bound. A program reads a key event with the map it has when it gets to the event, so
// a code keeps its character for a while after its last use before it is given another one (the
// settle). The rule that picks the codes and the bookkeeping of which thread types what are the
// same for every keyboard: the X11 layer and the fake platform both run this one.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

// How long a code keeps its character after it was last typed before it is given another or
// emptied.
inline constexpr int64_t kSpareCodeSettleNs = 50'000'000;

// A code bound to a character, as the rule sees it when it chooses.
struct SpareCode {
  unsigned code = 0;
  uint32_t character = 0;
  int64_t used = 0;    // when its character was last readied for typing (steady nanoseconds)
  bool taken = false;  // another thread is typing its character, or the code is being rebound
};

struct SpareChoice {
  struct Bind {
    unsigned code = 0;
    uint32_t character = 0;
    uint32_t replaced = 0;  // the character the code held before; 0 for an empty code
  };
  std::vector<Bind> binds;
  std::vector<uint32_t> left_out;  // no code could be had for these
  int64_t not_before = 0;          // the change waits for the settle of every code it reuses
};

// Picks codes for the missing characters, in their order: empty codes first, in the order given;
// then codes bound before whose characters nobody needs now (not taken, not among `wanted`), the
// least recently used first, each no earlier than its settle after its last use.
SpareChoice ChooseSpareCodes(const std::vector<uint32_t>& missing, const std::vector<unsigned>& empty,
                             const std::vector<SpareCode>& bound, const std::vector<uint32_t>& wanted, int64_t now);

class SpareKeyCodes {
 public:
  // The keyboard whose codes are bound. Every call but SleepUntil is made with the rule's lock
  // held, so the keyboard needs no lock of its own for what only the rule touches.
  class Keyboard {
   public:
    virtual ~Keyboard() = default;
    // Reads the map as it is now; false when it cannot be read (nothing is bound then).
    virtual bool Read() = 0;
    // The codes the map leaves empty, in the order they are to be taken.
    virtual std::vector<unsigned> EmptyCodes() = 0;
    // Whether the code still holds the character as it was bound (another program may have
    // changed the map since).
    virtual bool Holds(unsigned code, uint32_t character) = 0;
    virtual bool Bindable(uint32_t character) = 0;
    // Codes that an earlier run of the program bound and never gave back, as it left them.
    virtual std::vector<unsigned> LeftBehind() { return {}; }
    // Binds each code to its character (0: empties it), all in one change; false on failure.
    virtual bool Write(const std::vector<SpareChoice::Bind>& binds) = 0;
    virtual int64_t Now() = 0;
    virtual void SleepUntil(int64_t when) = 0;
  };

  // A thread that types. Its characters keep their codes while it types them: from the text it
  // readies until it readies another one, or it ends (Forget).
  using Typist = uint64_t;
  Typist NewTypist();
  void Forget(Typist typist);

  // Readies the characters of a text (or of one call that types part of it) for `typist`:
  // `code_on_map` gives the code that types a character in the caller's copy of the map (0 for
  // none); a character without one, or whose code is a spare one now bound to something else, is
  // bound to a spare code. All of them in one change, whose settle is slept without the lock, so
  // that other threads type meanwhile. True when the map has changed since the caller read it
  // (by this call, or by another thread whose change this one waited for): read it again.
  bool Ready(Keyboard& keyboard, Typist typist, const std::vector<uint32_t>& characters,
             const std::function<unsigned(uint32_t)>& code_on_map);

  // Empties every code bound here, after its settle, and those an earlier run left behind, in
  // one change (the program's start and end).
  void Release(Keyboard& keyboard);

  size_t Bound();
  void Reset();

 private:
  struct Entry {
    uint32_t character = 0;
    int64_t used = 0;
    bool pending = false;  // chosen, its change not yet made
  };

  bool HeldByOthers(uint32_t character, Typist typist) const;
  bool Classify(const std::vector<uint32_t>& characters, const std::function<unsigned(uint32_t)>& code_on_map,
                std::vector<uint32_t>& missing, std::vector<uint32_t>& awaited) const;
  void Hold(Typist typist, const std::vector<uint32_t>& characters);
  void DropChanged(Keyboard& keyboard);
  std::vector<SpareCode> Snapshot(Typist typist) const;
  bool BindLocked(std::unique_lock<std::mutex>& lock, Keyboard& keyboard, const SpareChoice& choice);

  // Lock order: this lock, then whatever the keyboard takes inside its calls.
  std::mutex mutex_;
  std::condition_variable bound_;    // a pending change was made or given up
  std::map<unsigned, Entry> codes_;  // by code
  std::map<Typist, std::vector<uint32_t>> holds_;
  Typist next_typist_ = 1;
};

}  // namespace platform
