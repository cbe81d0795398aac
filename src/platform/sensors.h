#pragma once
// Temperatures of the processor and the graphics card, in degrees Celsius.
#include <string>

namespace platform {

inline constexpr double kNoTemperature = -1000.0;
inline constexpr const char* kSysRoot = "/sys";

// The processor's temperature. The kernel's thermal zones come first (the highest reading of 0 to
// 130 degrees, both ends excluded); when none has one, the hardware monitors: the highest reading
// of a processor sensor (a monitor named coretemp, k10temp, zenpower or cpu_thermal, or a label
// holding "cpu" or "package") wins over the highest of the others. kNoTemperature when nothing
// reads in range. sys_root stands for /sys, so that tests can hand it a fixture folder.
double CpuTemperatureC(const std::string& sys_root);

// The temperature of the first graphics card through the vendor's management library, loaded on
// the first call when it is installed; kNoTemperature without one or outside 1 to 129 degrees.
// Safe to call from any thread.
double GpuTemperatureC();

}  // namespace platform
