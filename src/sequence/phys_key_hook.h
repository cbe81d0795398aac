#pragma once
// The keys the user is physically holding, for sequence triggers, hold activation and the
// stop-on-any-key loop mode: a keyboard hook of its own keeps the physical keys' table of KeyState.
#include <atomic>
#include <cstdint>

#include "platform/hooks.h"

namespace SeqPlay {

// The physical-key hook while installed, else null.
extern std::atomic<platform::HookHandle> phys_hook;

// Starts the hook thread, detached; it lives as long as the process.
void InitPhysHook();
// The hook thread's body (returns when the hook loops are told to quit or install fails).
void PhysHookThread();

// Records a physical key-down and its key-up in KeyState's table (SetPhys); never swallows.
bool PhysKeyboardProc(const platform::KeyHookEvent& event);

// Whether a key, button (1, 2, 4, 5, 6), either side of a modifier (16, 17, 18) or a wheel
// latch (260, 261) is physically down.
bool IsPhysKeyDown(uint32_t vk);

}  // namespace SeqPlay
