// The processor's temperature from the kernel's thermal zones and hardware monitors in /sys.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sensors.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The first line of a small file, without its line end; empty when it cannot be read.
std::string FirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A reading in millidegrees that counts: more than 0 and less than 130 degrees.
bool ReadCelsius(const fs::path& path, double* celsius) {
  const std::string text = FirstLine(path);
  long long milli = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), milli);
  // The whole line must be one number: "45000" gives 45.0, while an empty line or trailing text is
  // refused. An unreadable file arrives here as an empty line.
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  const double c = static_cast<double>(milli) / 1000.0;
  if (!(c > 0.0 && c < 130.0)) return false;
  *celsius = c;
  return true;
}

std::vector<fs::path> EntriesStartingWith(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> out;
  // The error code keeps the iterator from throwing: a missing folder gives an empty list, and an
  // error midway keeps the entries found so far.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsCpuMonitor(const std::string& name) {
  return name == "coretemp" || name == "k10temp" || name == "zenpower" || name == "cpu_thermal";
}

double ThermalZones(const fs::path& sys) {
  // Taking the maximum from this start relies on kNoTemperature lying below every reading that
  // ReadCelsius accepts.
  double highest = kNoTemperature;
  for (const fs::path& zone : EntriesStartingWith(sys / "class/thermal", "thermal_zone")) {
    double c = 0;
    if (ReadCelsius(zone / "temp", &c)) highest = std::max(highest, c);
  }
  return highest;
}

// Keeps two maxima, one over all inputs and one over those tied to the processor by monitor name
// or label. The second wins even when lower: a disk at 60 and a coretemp input at 45 give 45.
double HardwareMonitors(const fs::path& sys) {
  double highest = kNoTemperature, highest_cpu = kNoTemperature;
  for (const fs::path& monitor : EntriesStartingWith(sys / "class/hwmon", "hwmon")) {
    const bool cpu_monitor = IsCpuMonitor(FirstLine(monitor / "name"));
    for (const fs::path& input : EntriesStartingWith(monitor, "temp")) {
      const std::string file = input.filename().string();
      if (!file.ends_with("_input")) continue;
      double c = 0;
      if (!ReadCelsius(input, &c)) continue;
      // Dropping the 6 characters of "_input" turns temp1_input into temp1_label. A missing label
      // file reads as empty and matches neither word below.
      const std::string label = Lower(FirstLine(monitor / (file.substr(0, file.size() - 6) + "_label")));
      highest = std::max(highest, c);
      if (cpu_monitor || label.find("cpu") != std::string::npos || label.find("package") != std::string::npos) {
        highest_cpu = std::max(highest_cpu, c);
      }
    }
  }
  return highest_cpu != kNoTemperature ? highest_cpu : highest;
}

}  // namespace

double CpuTemperatureC(const std::string& sys_root) {
  const fs::path sys(sys_root);
  const double zones = ThermalZones(sys);
  // The monitors are read only when no zone gave a usable reading, so a zone's value stands even
  // if a monitor is hotter.
  return zones != kNoTemperature ? zones : HardwareMonitors(sys);
}

}  // namespace platform
