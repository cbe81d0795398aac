#pragma once
// The program's life on the UI thread: start-up in a fixed order, the main loop, shutdown in a
// fixed order.
#include <functional>
#include <memory>
#include <optional>

class Store;

namespace App {

inline constexpr const char* kInstanceLockName = "Tavrin_Instance_v3.5";

// The Store of this start: what load builds, or, when it throws or builds nothing, the defaults
// of a start without config.json. Each key of config.json that held a number out of its range is
// named once in the diagnostic log.
std::unique_ptr<Store> LoadStore(const std::function<std::unique_ptr<Store>()>& load);

// The sequence library of this start from sequences.json, its keys with numbers out of range
// named as for config.json.
void LoadSequenceLibrary();

// Start-up up to the main loop. Nothing when the program goes on; else the exit code (0 when
// another instance runs, 1 when the window system, the main window or the page host fails).
std::optional<int> Startup();

// After the main loop: the click engine stopped and joined, performance mode undone, the page
// and the hook threads ended.
void Shutdown();

}  // namespace App

// The whole program after the static start-up: Startup, the main loop, Shutdown.
int WinMain();
