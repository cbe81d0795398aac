#pragma once
// The process as a whole: one instance per user session, and the crash log.
#include <string>

namespace platform {

enum class InstanceLock { Acquired, AlreadyRunning, Failed };

// Takes the per-user lock named `name` in the runtime folder (the state folder when there is
// none) and holds it until the process ends. AlreadyRunning when another process holds it.
InstanceLock AcquireInstanceLock(const std::string& name, int* error = nullptr);

// From now on a fatal signal (segmentation fault, bus error, illegal instruction, arithmetic
// error, abort) appends "Crash! Exception code: 0x%08lX at address 0x<16 hex digits>\r\n" with
// the signal number as the code and the faulting address to the file at crash_log_path, using
// only async-signal-safe calls, and then lets the process end as it would have. An empty path
// writes nothing.
void InstallCrashHandler(const std::string& crash_log_path);

// From now on SIGTERM and SIGINT only mark that the program was asked to end, for the main loop to
// shut down in order; a second signal of either kind ends the process at once.
void InstallQuitSignals();
bool QuitSignalReceived();

// Formats the crash line into buf (at least 64 bytes) without allocating; returns its length.
size_t FormatCrashLine(char* buf, size_t size, unsigned long code, const void* address);

}  // namespace platform
