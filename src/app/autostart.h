#pragma once

namespace Autostart {

inline constexpr const char* kEntryName = "tavrin";

// Adds (enable) or removes the entry that starts the program at login. True on success; the
// page's setting ignores the result.
bool Set(bool enable);

}  // namespace Autostart
