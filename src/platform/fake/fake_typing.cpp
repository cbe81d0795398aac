// The fake's keyboard for unicode records: a US layout whose characters (both levels) need no
// change of the map, and a set of spare key codes that characters it lacks are bound to by the
// same rule as on the real keyboard, on the simulated clock.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/spare_key_codes.h"
#include "platform/timing.h"

namespace platform::fake {
namespace {

constexpr int kDefaultSpareCodes = 16;
// The keys of the US layout, numbered apart from the spare codes (1 and up).
constexpr unsigned kLayoutKey = 0x10000;

// What the simulated keyboard's map holds on its spare codes. A leaf lock: nothing is called
// while it is held.
class FakeKeyboard final : public SpareKeyCodes::Keyboard {
 public:
  bool Read() override { return true; }
  std::vector<unsigned> EmptyCodes() override {
    std::lock_guard lock(mutex_);
    std::vector<unsigned> empty;
    for (unsigned code = 1; code <= static_cast<unsigned>(spare_codes_.load()); ++code) {
      if (!map_.contains(code)) empty.push_back(code);
    }
    return empty;
  }
  bool Holds(unsigned code, uint32_t character) override {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(code);
    return found != map_.end() && found->second == character;
  }
  bool Bindable(uint32_t) override { return true; }
  bool Write(const std::vector<SpareChoice::Bind>& binds) override {
    std::lock_guard lock(mutex_);
    for (const SpareChoice::Bind& bind : binds) {
      if (bind.character) {
        map_[bind.code] = bind.character;
      } else {
        map_.erase(bind.code);
      }
    }
    ++changes_;
    return true;
  }
  int64_t Now() override { return SteadyNanos(); }
  void SleepUntil(int64_t when) override { SleepFor(std::chrono::nanoseconds(when - SteadyNanos())); }

  // The code that types the character: a layout key, a spare code bound to it, or 0.
  unsigned CodeOf(uint32_t character) {
    if (OnLayout(character)) return kLayoutKey + character;
    std::lock_guard lock(mutex_);
    const auto bound = std::find_if(map_.begin(), map_.end(), [&](const auto& e) { return e.second == character; });
    return bound == map_.end() ? 0 : bound->first;
  }
  static bool OnLayout(uint32_t character) {
    return (character >= 0x20 && character <= 0x7E) || character == '\t' || character == '\r' || character == '\n' ||
           character == '\b';
  }

  int Changes() const { return changes_.load(); }
  void SetSpareCodes(int count) { spare_codes_ = count; }
  void Reset() {
    std::lock_guard lock(mutex_);
    map_.clear();
    changes_ = 0;
    spare_codes_ = kDefaultSpareCodes;
  }

 private:
  std::mutex mutex_;
  std::map<unsigned, uint32_t> map_;
  std::atomic<int> changes_{0};
  std::atomic<int> spare_codes_{kDefaultSpareCodes};
};

// Outlive threads still typing at exit.
FakeKeyboard& Keyboard() {
  static auto* keyboard = new FakeKeyboard;
  return *keyboard;
}
SpareKeyCodes& Spares() {
  static auto* spares = new SpareKeyCodes;
  return *spares;
}

// The calling thread as a typist, let go when the thread ends.
struct ThreadTypist {
  SpareKeyCodes::Typist id = Spares().NewTypist();
  ~ThreadTypist() { Spares().Forget(id); }
};

}  // namespace

void ReadyToType(const std::vector<uint32_t>& characters) {
  if (characters.empty()) return;
  thread_local ThreadTypist typist;
  Spares().Ready(Keyboard(), typist.id, characters, [](uint32_t c) { return Keyboard().CodeOf(c); });
}

bool Typeable(uint32_t character) { return Keyboard().CodeOf(character) != 0; }

void ResetTyping() {
  Spares().Reset();
  Keyboard().Reset();
}

int KeymapChanges() { return Keyboard().Changes(); }
size_t TypingKeysBound() { return Spares().Bound(); }
void SetSpareKeyCodes(int count) { Keyboard().SetSpareCodes(count); }

}  // namespace platform::fake

namespace platform {

void ReleaseTypingKeys() { fake::Spares().Release(fake::Keyboard()); }

}  // namespace platform
