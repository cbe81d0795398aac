#include "app/session_link.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "model/shared_helpers.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/shared_folder.h"
#include "platform/timing.h"

namespace SessionLink {

std::atomic<bool> running{false};
std::thread thread;
std::string own_id;
std::string folder;
std::string file_path;
std::mutex mutex;
Status own_status;
std::vector<Status> peers;

namespace {

namespace fs = std::filesystem;

// Peers' files are a few hundred bytes; anything larger is not one.
constexpr uint64_t kMaxStatusBytes = 4096;
constexpr int64_t kStaleSeconds = 12;

// A decimal number filling the whole value; anything else, or a number outside the field's
// range, reads as 0.
template <typename Int>
Int Number(const std::string& text) {
  Int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

void SetUpFolderAndRecord() {
  if (own_id.empty()) {
    own_id = "s" + std::to_string(platform::LogonSessionId()) + "_p" + std::to_string(platform::CurrentProcessId());
  }
  if (folder.empty()) {
    // Not <public>/Tavrin: under /tmp that name is the last-resort data folder, private to its
    // owner. A folder that someone else put there as a link is not followed: no link this run.
    const std::string shared = platform::PublicFolder() + "/TavrinShared";
    if (platform::MakeSharedFolder(shared) && platform::MakeSharedFolder(shared + "/link")) folder = shared + "/link";
  }
  file_path = folder.empty() ? std::string() : folder + "/" + own_id + ".qm";
  std::lock_guard lock(mutex);
  if (own_status.label.empty()) own_status.label = MakeLabel();
  own_status.id = own_id;
  own_status.self = true;
}

// The link thread's naps end early when Stop clears `running`; a leaf lock.
std::mutex nap_mutex;
std::condition_variable nap_end;

// `count` naps of 100 ms of real time in one wait, ended at once when the link stops (a
// simulated clock is never moved from this thread). One wake-up a round instead of ten a second.
void Nap(int count) {
  std::unique_lock lock(nap_mutex);
  nap_end.wait_for(lock, std::chrono::milliseconds(100) * count, [] { return !running.load(); });
}

void LinkThread(uint64_t start_ms) {
  while (running.load()) {
    WriteOwnStatus();
    ReadPeers();
    bool alone = false;
    {
      std::lock_guard lock(mutex);
      alone = peers.empty();
    }
    // Alone since the first 30 s: a round every 10 s instead of every 2 s.
    Nap(alone && platform::TickCountMs() - start_ms >= 30000 ? 100 : 20);
  }
}

}  // namespace

std::string SanitizeValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 31 || c == '=') continue;
    out += c;
  }
  if (out.size() > 40) out.resize(40);
  return out;
}

std::string LabelFor(const std::string& user_name, uint32_t session) {
  std::string ascii;
  for (const char16_t unit : Utf8ToWide(user_name)) ascii += unit < 128 ? static_cast<char>(unit) : '_';
  std::string label = SanitizeValue(ascii);
  return label.empty() ? "Session " + std::to_string(session) : label;
}

std::string MakeLabel() {
  std::string name;
  if (!platform::LoginName(&name)) name.clear();
  return LabelFor(name, platform::LogonSessionId());
}

std::string FormatStatus(const Status& s) {
  const auto line = [](std::string& out, const char* key, const std::string& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  };
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  std::string out;
  line(out, "id", s.id);
  line(out, "label", SanitizeValue(s.label));
  line(out, "wins", std::to_string(s.wins));
  line(out, "winsValid", flag(s.winsValid));
  line(out, "paceWins", std::to_string(s.paceWins));
  line(out, "paceSecs", std::to_string(s.paceSecs));
  line(out, "clientCount", std::to_string(s.clientCount));
  line(out, "masterOn", flag(s.masterOn));
  line(out, "farmOn", flag(s.farmOn));
  line(out, "port", std::to_string(s.port));
  line(out, "token", s.token);
  line(out, "viewToken", s.viewToken);
  line(out, "updatedAt", std::to_string(s.updatedAt));
  return out;
}

Status ParseStatus(const std::string& text) {
  Status s;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "id") s.id = value;
    else if (key == "label") s.label = value;
    else if (key == "wins") s.wins = Number<int32_t>(value);
    else if (key == "winsValid") s.winsValid = value == "1";
    else if (key == "paceWins") s.paceWins = Number<int32_t>(value);
    else if (key == "paceSecs") s.paceSecs = Number<int64_t>(value);
    else if (key == "clientCount") s.clientCount = Number<int32_t>(value);
    else if (key == "masterOn") s.masterOn = value == "1";
    else if (key == "farmOn") s.farmOn = value == "1";
    else if (key == "port") s.port = Number<int32_t>(value);
    else if (key == "token") s.token = value;
    else if (key == "viewToken") s.viewToken = value;
    else if (key == "updatedAt") s.updatedAt = Number<int64_t>(value);
  }
  return s;
}

void WriteOwnStatus() {
  Status copy;
  {
    std::lock_guard lock(mutex);
    copy = own_status;
  }
  if (copy.label.empty()) copy.label = MakeLabel();
  copy.updatedAt = platform::WallClockSeconds();
  {
    std::lock_guard lock(mutex);
    own_status.label = copy.label;
    own_status.updatedAt = copy.updatedAt;
  }
  // Readers see the old file or the new one, never a part.
  if (!file_path.empty()) platform::WriteSharedFile(file_path, FormatStatus(copy));
}

void ReadPeers() {
  const int64_t now = platform::WallClockSeconds();
  std::vector<Status> found;
  std::error_code ec;
  // An empty folder (no usable link folder) lists nothing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".qm") continue;
    std::string text;
    // Anyone may write into the folder: links, devices and big files are not read.
    if (platform::ReadRegularFile(path.string(), text, kMaxStatusBytes, false) != platform::ReadResult::Ok) continue;
    Status peer = ParseStatus(text);
    if (peer.id.empty() || peer.id == own_id) continue;
    if (peer.updatedAt < now - kStaleSeconds) {
      std::error_code ignored;
      fs::remove(path, ignored);
      continue;
    }
    peer.self = false;
    found.push_back(std::move(peer));
  }
  std::lock_guard lock(mutex);
  peers = std::move(found);
}

void Start() {
  if (running.exchange(true)) return;
  SetUpFolderAndRecord();
  thread = std::thread(LinkThread, platform::TickCountMs());
}

void Stop() {
  if (!running.exchange(false)) return;
  {
    // Under the nap's lock, so that the flag cannot change between its test and its wait.
    std::lock_guard lock(nap_mutex);
  }
  nap_end.notify_all();
  if (thread.joinable()) thread.join();
  if (!file_path.empty()) {
    std::error_code ignored;
    fs::remove(file_path, ignored);
  }
}

void Reset() {
  Stop();
  own_id.clear();
  folder.clear();
  file_path.clear();
  std::lock_guard lock(mutex);
  own_status = Status{};
  peers.clear();
}

}  // namespace SessionLink
