// Processes, memory and processors from the files of /proc (or a folder shaped like it).
#include "platform/proc_figures.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ProcessFolder(const std::string& proc_root, uint32_t pid) { return proc_root + "/" + std::to_string(pid); }

bool ParseU64(std::string_view text, uint64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// "Key:   123 kB" lines: the value of each wanted key in bytes (a value without "kB" is taken as
// it stands). Keys that are missing stay 0; found[i] tells which were there.
void ReadKibLines(const std::string& path, const std::vector<std::string_view>& keys, std::vector<uint64_t>& values,
                  std::vector<bool>& found) {
  values.assign(keys.size(), 0);
  found.assign(keys.size(), false);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key(line.data(), colon);
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::string number, unit;
    rest >> number >> unit;
    uint64_t value = 0;
    if (!ParseU64(number, &value)) continue;
    const size_t i = static_cast<size_t>(it - keys.begin());
    values[i] = unit == "kB" ? value * 1024 : value;
    found[i] = true;
  }
}

uint64_t TicksTo100ns(uint64_t ticks) {
  static const uint64_t per_second = [] {
    const long hz = sysconf(_SC_CLK_TCK);
    return hz > 0 ? static_cast<uint64_t>(hz) : 100;
  }();
  return ticks * 10'000'000 / per_second;
}

// The fields of a stat line after the command name, which is in parentheses and may itself hold
// spaces and parentheses: the first returned field is the state (field 3 of the line).
std::vector<std::string> StatFields(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> fields;
  if (!std::getline(in, line)) return fields;
  const size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return fields;
  std::istringstream rest(line.substr(close_paren + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

bool IsNumber(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

MachineMemory ReadMachineMemory(const std::string& proc_root) {
  std::vector<uint64_t> v;
  std::vector<bool> found;
  ReadKibLines(proc_root + "/meminfo", {"MemTotal", "MemAvailable", "Committed_AS"}, v, found);
  MachineMemory m;
  m.ok = found[0];
  if (m.ok) {
    m.total = v[0];
    m.available = v[1];
    m.committed = v[2];
  }
  return m;
}

ProcessMemory ReadProcessMemory(const std::string& proc_root, uint32_t pid) {
  const std::string path = ProcessFolder(proc_root, pid) + "/status";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  std::vector<uint64_t> v;
  std::vector<bool> found;
  ReadKibLines(path, {"VmRSS", "RssAnon", "VmSwap"}, v, found);
  ProcessMemory m;
  // A process that has become a zombie has a status file without memory lines.
  m.ok = found[0];
  m.working_set = v[0];
  m.commit = v[1] + v[2];
  return m;
}

bool ReadProcessCpuTime(const std::string& proc_root, uint32_t pid, uint64_t* time_100ns) {
  const std::vector<std::string> f = StatFields(ProcessFolder(proc_root, pid) + "/stat");
  // utime and stime are fields 14 and 15 of the line.
  uint64_t user = 0, system = 0;
  if (f.size() < 13 || !ParseU64(f[11], &user) || !ParseU64(f[12], &system)) return false;
  *time_100ns = TicksTo100ns(user + system);
  return true;
}

std::vector<ProcessParent> ListProcessParents(const std::string& proc_root) {
  std::vector<ProcessParent> out;
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    uint64_t pid = 0;
    if (!IsNumber(name) || !ParseU64(name, &pid) || pid > UINT32_MAX) continue;
    const std::vector<std::string> f = StatFields(it->path().string() + "/stat");
    uint64_t parent = 0;
    // The parent id is field 4; a process that ended meanwhile is left out.
    if (f.size() < 2 || !ParseU64(f[1], &parent) || parent > UINT32_MAX) continue;
    out.push_back({static_cast<uint32_t>(pid), static_cast<uint32_t>(parent)});
  }
  return out;
}

std::optional<std::vector<uint32_t>> ListChildren(const std::string& proc_root, uint32_t pid) {
  std::vector<uint32_t> out;
  std::error_code ec;
  bool listed = false;
  for (fs::directory_iterator it(ProcessFolder(proc_root, pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "children");
    if (!in) continue;
    listed = true;
    uint64_t child = 0;
    while (in >> child) {
      if (child <= UINT32_MAX) out.push_back(static_cast<uint32_t>(child));
    }
  }
  if (!listed) return std::nullopt;
  return out;
}

bool SumProcessorTimes(std::string_view text, const ProcessorSet& set, ProcessorTimes* times) {
  ProcessorTimes sum;
  // A reading cut short ends with its last whole line.
  const size_t last_newline = text.rfind('\n');
  text = last_newline == std::string_view::npos ? std::string_view() : text.substr(0, last_newline + 1);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // "cpuN user nice system idle iowait irq softirq steal ...": the per-processor lines only.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    uint64_t column[9] = {};  // the number, then the eight times
    bool ok = true;
    line.remove_prefix(3);
    for (uint64_t& c : column) {
      const size_t space = line.find(' ');
      ok = ParseU64(line.substr(0, space), &c);
      if (!ok) break;
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (!ok || column[0] >= set.size() || !set.test(column[0])) continue;
    sum.busy += column[1] + column[2] + column[3] + column[6] + column[7];
    sum.idle += column[4] + column[5];
    ++sum.processors;
  }
  if (sum.processors == 0) return false;
  *times = sum;
  return true;
}

bool OtherWorkFills(const ProcessorTimes& before, const ProcessorTimes& after, uint64_t own_busy) {
  if (after.busy < before.busy || after.idle < before.idle) return false;  // another set, or a restart
  const uint64_t busy = after.busy - before.busy, idle = after.idle - before.idle;
  const uint64_t total = busy + idle;
  if (total == 0) return false;
  const uint64_t other = busy > own_busy ? busy - own_busy : 0;
  // Idle a tenth of the time or more: nothing was waiting then. Other work under a quarter: the
  // program keeps them busy itself, and what else runs there finds room beside it.
  return idle * 10 < total && other * 4 >= total;
}

bool ReadSystemBusyTime(const std::string& proc_root, uint64_t* time_100ns) {
  std::ifstream in(proc_root + "/stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return false;
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  uint64_t column[8] = {};
  for (uint64_t& c : column) {
    if (!(in >> c)) return false;
  }
  *time_100ns = TicksTo100ns(column[0] + column[1] + column[2] + column[5] + column[6] + column[7]);
  return true;
}

uint32_t CountOpenHandles(const std::string& proc_root, uint32_t pid) {
  uint32_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(ProcessFolder(proc_root, pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return count;
}

std::string ProcessExeBaseName(const std::string& proc_root, uint32_t pid) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(ProcessFolder(proc_root, pid) + "/exe", ec);
  if (ec) return {};
  // Without the argument list a compatibility loader keeps its own name.
  return ImageNameFromProc(target.string(), std::string());
}

uint32_t ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace platform
