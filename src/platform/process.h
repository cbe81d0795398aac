#pragma once
// Processes behind windows, and their executable names.
#include <cstdint>
#include <string>

#include "platform/desktop.h"

namespace platform {

// The process id of the program that owns a window; 0 when unknown.
uint32_t WindowProcessId(WindowId window);

// The file name of a process's executable (no folder), as the system spells it; empty when the
// process is gone or cannot be read.
std::string ProcessImageName(uint32_t pid);

// The executable name from what the system reports of a process: the base name of its image
// path, except that for a Windows-compatibility loader (wine, wine64, wine-preloader,
// wine64-preloader) it is the base name, after the last \ or /, of the first argument, which
// names the program the loader runs. `cmdline` is the NUL-separated argument list.
std::string ImageNameFromProc(const std::string& exe_path, const std::string& cmdline);

}  // namespace platform
