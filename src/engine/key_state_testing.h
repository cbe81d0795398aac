#pragma once
// For tests only: puts a physical button's state in the table as the mouse hook would, for
// tests that run no hook.

namespace KeyState::testing {
void SetMouse(int button, bool down);
}
