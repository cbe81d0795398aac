// The background store: ids, extension rules, the library and the active picture, all as files
// in the data folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/shared_helpers.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/field_limits.h"

namespace Background {

std::string active_data;
std::string active_ext = "png";
bool active_loaded = false;
std::string active_id;
bool library_checked = false;

namespace {

constexpr const char* kActiveData = "bg_active.dat";
constexpr const char* kActiveMeta = "bg_active.meta";
constexpr const char* kManifest = "bg_library.manifest";
constexpr const char* kBlobPrefix = "bgblob_";
constexpr const char* kCurrentExts[] = {"gif", "png", "jpg", "jpeg", "webp", "bmp"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    if (Lower(tail[i]) != ending[i]) return false;
  }
  return true;
}

void StripLineEnd(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  StripLineEnd(line);
  return line;
}

// A .meta file as the program writes it: an extension of at most five letters and a line end.
constexpr uint64_t kMaxMetaBytes = 256;

// A missing or unreadable file reads as empty, and so does one larger than any picture.
std::string ReadOrEmpty(const std::string& path) {
  std::string bytes;
  if (platform::ReadRegularFile(path, bytes, kMaxPictureText, true) != platform::ReadResult::Ok) bytes.clear();
  return bytes;
}

std::string AnyContent(std::string_view) { return {}; }

// A picture of the data folder ("" when it is missing). One that cannot be read or is larger than
// any picture is moved aside for the user: the picture saved in its place must not replace it.
std::string ReadPicture(std::string_view name) {
  return DataFiles::ReadSideFile(name, kMaxPictureText, AnyContent).value_or(std::string());
}

// The extension a .meta file names, cleaned on every read: a .meta can arrive from a backup, and
// the extension names files the program writes. Nothing when the file is missing or cannot be
// read; one larger than the program writes is damaged and moved aside, unread.
std::optional<std::string> ReadMetaExt(std::string_view name) {
  const std::optional<std::string> bytes = DataFiles::ReadSideFile(name, kMaxMetaBytes, AnyContent);
  if (!bytes) return std::nullopt;
  return SanitizeExt(FirstLine(*bytes));
}

// "bg_lib_<id><ending>", the data-folder name of a library entry's file.
std::string LibFileName(std::string_view id, std::string_view ending) {
  return "bg_lib_" + std::string(id) + std::string(ending);
}

// The largest manifest read back: about 40,000 pictures.
constexpr uint64_t kMaxManifestBytes = 1024 * 1024;

bool IsCleanExt(std::string_view ext) {
  return ext.size() <= 5 &&
         std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Calls line(id, ext) for each line that is not blank: id the text before the first TAB, ext the
// text after it ("" without one).
template <class Line>
void ForEachManifestLine(std::string_view text, Line line) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view one = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!one.empty() && (one.back() == '\r' || one.back() == '\n')) one.remove_suffix(1);
    if (one.empty()) continue;
    const size_t tab = one.find('\t');
    line(one.substr(0, tab), tab == std::string_view::npos ? std::string_view() : one.substr(tab + 1));
  }
}

// What is wrong with a manifest's text: "" when every line names an id of ours with a clean
// extension (a line without an id says nothing and is skipped).
std::string ManifestProblem(std::string_view text) {
  std::string problem;
  ForEachManifestLine(text, [&](std::string_view id, std::string_view ext) {
    if (problem.empty() && !id.empty() && (!IsLibraryId(id) || !IsCleanExt(ext))) {
      problem = "a line is not a picture's entry";
    }
  });
  return problem;
}

// The pictures of the library that are on disk, oldest first: what a manifest that was lost or
// could not be read listed.
std::vector<LibItem> PicturesOnDisk() {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::file_time_type, LibItem>> found;
  std::error_code ec;
  for (fs::directory_iterator it(GetDataDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 7 + 16 + 4 || !name.starts_with("bg_lib_") || !name.ends_with(".dat")) continue;
    const std::string id = name.substr(7, 16);
    std::error_code kind_error;
    if (!IsLibraryId(id) || !it->is_regular_file(kind_error)) continue;
    found.push_back({it->last_write_time(kind_error), {id, ReadMetaExt(LibFileName(id, ".meta")).value_or("png")}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
  });
  std::vector<LibItem> items;
  for (auto& [time, item] : found) items.push_back(std::move(item));
  return items;
}

// A list that still reads but lacks pictures on disk (emptied, cut short, an older copy put back)
// would hide them for good: every later save of the list leaves them out too. They are listed
// again after those it names, oldest first.
void ListMissingPictures(std::vector<LibItem>& items) {
  size_t added = 0;
  for (LibItem& item : PicturesOnDisk()) {
    const bool listed =
        std::any_of(items.begin(), items.end(), [&item](const LibItem& known) { return known.id == item.id; });
    if (listed) continue;
    items.push_back(std::move(item));
    ++added;
  }
  if (added == 0) return;
  SaveManifest(items);
  const std::string line = std::to_string(added) + " background picture(s) missing from " + kManifest +
                           " were found in the data folder and listed again";
  DiagLog::Write(1, line);
  g_activity_log.Add(LogLevel::Config, line);
}

// Every side file goes through a temporary file and a rename, so a crash leaves the old file or
// the new one whole.
void WriteDataFile(std::string_view name, std::string_view bytes) {
  DataFiles::Save(name, bytes, "Failed to write background file: ");
}

// A file put back by a restore stays until the restart that loads it.
void RemoveDataFile(std::string_view name) {
  if (DataFiles::IsRestored(name)) return;
  std::remove(DataFiles::PathOf(name).c_str());
}

// The picture the profiles used to keep is where a start without bg_active.dat takes its active
// picture from: left in place, a picture the user switched off would come back at the next start.
// The profiles' copies go too, or the next save would write bg_image.dat again.
void ForgetProfilePictures() {
  // A save in progress writes bg_image.dat from the profiles it has read.
  std::lock_guard saving(Store::save_mutex());
  if (Store::instance) {
    std::vector<Profile> profiles = Store::instance->CopyProfiles();
    bool held = false;
    for (Profile& p : profiles) {
      held = held || !p.cfg.bg_image_data.empty();
      p.cfg.bg_image_data.clear();
    }
    if (held) Store::instance->ReplaceProfiles(std::move(profiles));
  }
  RemoveDataFile(Store::kBackgroundFileName);
}

}  // namespace

std::string HashId(std::string_view bytes) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (const char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

bool IsLibraryId(std::string_view id) {
  if (id.size() != 16) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NormalizeExt(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "png";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = Lower(c);
  for (const char* known : {"gif", "jpg", "jpeg", "webp", "bmp", "png"}) {
    if (ext == known) return ext;
  }
  return "png";
}

std::string SanitizeExt(std::string_view text) {
  std::string ext;
  for (const char c : text) {
    if (ext.size() == 5) break;
    const char l = Lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) ext += l;
  }
  return ext.empty() ? "png" : ext;
}

std::string MimeForExt(std::string_view name) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".gif", "image/gif"},  {".bmp", "image/bmp"},
  };
  for (const auto& [ending, type] : kTypes) {
    if (EndsWithNoCase(name, ending)) return type;
  }
  return "application/octet-stream";
}

std::string DataUrl(std::string_view ext, std::string_view text) {
  return "data:" + MimeForExt("x." + std::string(ext)) + ";base64," + std::string(text);
}

std::string LibDataPath(std::string_view id) {
  return IsLibraryId(id) ? DataFiles::PathOf("bg_lib_" + std::string(id) + ".dat") : std::string();
}

std::string LibMetaPath(std::string_view id) {
  return IsLibraryId(id) ? DataFiles::PathOf("bg_lib_" + std::string(id) + ".meta") : std::string();
}

std::vector<LibItem> LoadManifest() {
  std::vector<LibItem> items;
  const std::optional<std::string> text = DataFiles::ReadSideFile(kManifest, kMaxManifestBytes, ManifestProblem);
  const bool first = !library_checked;
  library_checked = true;
  if (!text) {
    // Missing, moved aside or no file at all: the pictures on disk are the library, so none of
    // them is left unlisted by the next save of the list.
    items = PicturesOnDisk();
    if (!items.empty()) SaveManifest(items);
    return items;
  }
  ForEachManifestLine(*text, [&](std::string_view id, std::string_view ext) {
    if (!id.empty()) items.push_back({std::string(id), ext.empty() ? std::string("png") : std::string(ext)});
  });
  // Once a run: afterwards the program itself keeps the list and the pictures in step.
  if (first) ListMissingPictures(items);
  return items;
}

void SaveManifest(const std::vector<LibItem>& items) {
  std::string text;
  for (const LibItem& item : items) text += item.id + "\t" + item.ext + "\r\n";
  WriteDataFile(kManifest, text);
}

std::string LibAdd(const std::string& data, const std::string& ext) {
  if (data.empty()) return {};
  const std::string id = HashId(data);
  std::vector<LibItem> items = LoadManifest();
  for (const LibItem& item : items) {
    if (item.id == id) return id;
  }
  WriteDataFile(LibFileName(id, ".dat"), data);
  WriteDataFile(LibFileName(id, ".meta"), ext + "\r\n");
  items.push_back({id, ext});
  SaveManifest(items);
  return id;
}

std::string LibRead(std::string_view id, std::string& ext) {
  ext = "png";
  if (!IsLibraryId(id)) return {};
  if (std::optional<std::string> meta = ReadMetaExt(LibFileName(id, ".meta"))) ext = std::move(*meta);
  return ReadPicture(LibFileName(id, ".dat"));
}

void LibDelete(std::string_view id) {
  if (!IsLibraryId(id)) return;
  std::remove(LibDataPath(id).c_str());
  std::remove(LibMetaPath(id).c_str());
  std::vector<LibItem> items = LoadManifest();
  std::erase_if(items, [id](const LibItem& item) { return item.id == id; });
  SaveManifest(items);
}

void LoadActive() {
  if (active_loaded) return;
  active_loaded = true;
  active_data = ReadPicture(kActiveData);
  if (std::optional<std::string> meta = ReadMetaExt(kActiveMeta)) active_ext = std::move(*meta);
  if (active_data.empty()) {
    // The profiles used to keep the picture themselves: it becomes the active picture once.
    active_data = ReadOrEmpty(DataFiles::PathOf(Store::kBackgroundFileName));
    const Profile profile = Store::instance ? Store::instance->CopyCurrentProfile() : Profile{};
    if (active_data.empty()) {
      // The UI thread is the only writer of the embedded backgrounds.
      const auto& embedded = g_global_config.embedded_bgs;
      if (const auto it = embedded.find(profile.cfg.bg_image_path); it != embedded.end()) active_data = it->second;
    }
    active_ext = SanitizeExt(NormalizeExt(profile.cfg.bg_image_path));
    if (!active_data.empty()) SaveActive();
  }
  StripLineEnd(active_ext);
  if (active_ext.empty()) active_ext = "png";
  active_id = active_data.empty() ? std::string() : HashId(active_data);
}

std::string ActiveFileProblem(std::string_view name, std::string_view bytes) {
  if (name == kActiveMeta) {
    return bytes.size() <= kMaxMetaBytes ? "" : "more than a line naming the picture's type";
  }
  if (name != kActiveData) return "not a file of the active picture";
  if (bytes.size() > kMaxPictureText) {
    return "the picture is larger than " + WebView2Bridge::SizeText(kMaxPictureBytes) + ", the most a picture may be";
  }
  if (!bytes.empty() && Base64Decode(bytes).empty()) return "the picture is not base64 text";
  return {};
}

void SaveActive() {
  WriteDataFile(kActiveData, active_data);
  WriteDataFile(kActiveMeta, active_ext + "\r\n");
}

void SetActive(const std::string& data, std::string_view ext) {
  active_loaded = true;
  active_data = data;
  active_ext = SanitizeExt(ext);
  active_id = active_data.empty() ? std::string() : HashId(active_data);
  SaveActive();
  DeleteTempFiles("");
}

void ClearActive() {
  active_loaded = true;
  active_data.clear();
  active_data.shrink_to_fit();
  active_id.clear();
  RemoveDataFile(kActiveData);
  RemoveDataFile(kActiveMeta);
  ForgetProfilePictures();
  DeleteTempFiles("");
}

void DeleteTempFiles(std::string_view keep) {
  for (const char* ext : kCurrentExts) {
    const std::string name = std::string("bg_current.") + ext;
    if (name != keep) RemoveDataFile(name);
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(GetDataDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kBlobPrefix, 0) != 0 || name == keep) continue;
    // A link is removed as a link; a folder of that name is left alone.
    std::error_code status_error;
    if (fs::is_directory(it->symlink_status(status_error))) continue;
    doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs::remove(path, ec);
}

std::string CurrentId() {
  LoadActive();
  return active_id;
}

}  // namespace Background
