#pragma once
// For tests only: a hook called by every Store::Save once it holds save_mutex, before it writes
// anything, so that a test can hold a save at that point or count the saves.
#include <functional>

namespace StoreTesting {
extern std::function<void()> before_save;
}
