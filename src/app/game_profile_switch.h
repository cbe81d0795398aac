#pragma once
// Makes the profile of the game in front the active one: when the window in front belongs to a
// process whose executable matches an enabled auto-switch game profile, the program switches to
// that profile as the page's profile switch does, carrying the application-wide settings over.
// It never switches while a sequence runs.
#include <cstdint>

namespace GameProfileSwitch {

// One look, at most every 400 ms; called from the main loop's 250 ms block (UI thread only).
void Tick();

// Whether some rule could switch now: the main loop then keeps passing often enough for Tick.
bool Watching();

// Forgets the last look (for tests).
void Reset();

}  // namespace GameProfileSwitch
