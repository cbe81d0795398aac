#include "engine/click_engine.h"

#include "engine/input_sender.h"
#include "platform/timed_wait.h"

namespace ClickEngine {

constinit std::atomic<bool> running{false};
constinit std::atomic<bool> quit{false};
constinit std::mutex mutex;
constinit std::atomic<uint64_t> ConfigGeneration{0};
constinit std::atomic<uint32_t> wake_word{0};
// Never destroyed: detached threads may still wait on it while the process exits.
std::condition_variable& cv = *new std::condition_variable;

constinit KeyMask ActivationMask;
constinit std::atomic<uint32_t> activation_buttons{0};

void KeyMask::Store(const std::bitset<256>& bits) {
  for (size_t w = 0; w < words_.size(); ++w) {
    uint64_t word = 0;
    for (size_t b = 0; b < 64; ++b) word |= static_cast<uint64_t>(bits[w * 64 + b]) << b;
    words_[w].store(word, std::memory_order_relaxed);
  }
}

std::bitset<256> KeyMask::Load() const {
  std::bitset<256> bits;
  for (size_t w = 0; w < words_.size(); ++w) {
    const uint64_t word = words_[w].load(std::memory_order_relaxed);
    for (size_t b = 0; b < 64; ++b) bits[w * 64 + b] = (word >> b) & 1u;
  }
  return bits;
}

void Wake() {
  { std::lock_guard lock(mutex); }
  cv.notify_all();
  WakeOnInput();
  // The sender's idle wait ends too, so it sees the clicker switched off at once.
  platform::WakeWordWaiters(InputSender::write_index);
}

void WakeOnInput() {
  wake_word.fetch_add(1, std::memory_order_release);
  platform::WakeWordWaiters(wake_word);
}

void Reset() {
  running = false;
  quit = false;
  toggle_mask = 0;
  ActivationMask.Store({});
  activation_buttons = 0;
}

}  // namespace ClickEngine
