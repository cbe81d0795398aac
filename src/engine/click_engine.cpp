#include "engine/click_engine.h"

namespace ClickEngine {

constinit std::atomic<bool> running{false};
constinit std::atomic<bool> quit{false};
constinit std::mutex mutex;
// Never destroyed: detached threads may still wait on it while the process exits.
std::condition_variable& cv = *new std::condition_variable;

void Wake() {
  { std::lock_guard lock(mutex); }
  cv.notify_all();
}

}  // namespace ClickEngine
