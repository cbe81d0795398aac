// The XDG autostart entry; plain files, shared by the Linux layer and the fake.
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/app_icon.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace platform {
namespace {

// Empty when there is no configuration folder; both callers then report false.
std::string EntryPath(const std::string& name) {
  const std::string config = ConfigFolder();
  return config.empty() ? std::string() : config + "/autostart/" + name + ".desktop";
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating zero, so the length it returns bounds the string.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string DesktopExecValue(const std::string& path) {
  // Inside the quotes, '"', '`', '$' and '\' take a backslash; then the value as a whole escapes
  // its backslashes, and '%' (a field code) is doubled.
  std::string quoted = "\"";
  // For the path /opt/a$b this pass gives "/opt/a\$b" with its quotes, and the next one
  // "/opt/a\\$b". One backslash in the path ends up as four.
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // This pass has to run over the finished quoted text, because the backslashes just added need
  // doubling too.
  for (const char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else if (c == '\n') value += "\\n";
    else if (c == '\t') value += "\\t";
    else if (c == '\r') value += "\\r";
    else value += c;
  }
  return value;
}

bool SetAutostartEntry(const std::string& name, bool enable) {
  const std::string path = EntryPath(name);
  if (path.empty()) return false;
  // An entry that is already absent counts as removed, so disabling twice succeeds.
  if (!enable) return unlink(path.c_str()) == 0 || errno == ENOENT;
  const std::string exe = ExecutablePath();
  // The folder has to exist first: WriteFileReplacing creates its temporary file beside the target
  // and makes no folders.
  if (exe.empty() || !MakeFolders(ConfigFolder() + "/autostart")) return false;
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tavrin\n"
      "Exec=" +
      DesktopExecValue(exe) +
      "\n"
      "Icon=" +
      std::string(kAppIconName) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return WriteFileReplacing(path, text);
}

bool AutostartEntryExists(const std::string& name) {
  const std::string path = EntryPath(name);
  // Only the file's presence counts; its contents are not read.
  return !path.empty() && access(path.c_str(), F_OK) == 0;
}

}  // namespace platform
