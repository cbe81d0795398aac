#pragma once
// Sounds, program starts and actions on other programs' windows.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

// Rings the bell at the pitch (Hz) for the length (ms) and returns when it has sounded. Without a
// sound device or display nothing sounds.
void Beep(uint32_t frequency_hz, uint32_t duration_ms);

// Splits a command line by the POSIX shell's quoting rules (single and double quotes,
// backslashes; no expansion of any kind). False when the text does not parse (an open quote or a
// trailing backslash).
bool SplitArguments(const std::string& text, std::vector<std::string>* args);

// Starts a program. An executable file (a bare name is looked up in PATH) is started directly,
// with the path as its first argument followed by the split arguments (a text that does not
// parse starts nothing); anything else is opened with the desktop's default application,
// without arguments. With wait, returns when the
// started process has ended or keep_waiting returns false (asked every 50 ms). A started process
// is always reaped. True when something was started.
bool LaunchProgram(const std::string& path, const std::string& args, bool wait,
                   const std::function<bool()>& keep_waiting);

// Restores the window, then moves and sizes it. False when the window does not exist.
bool PlaceWindow(WindowId window, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace platform
