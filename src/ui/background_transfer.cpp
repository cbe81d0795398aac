// Sending the background pictures to the page, and serving the decoded active picture through
// tavrin://app/.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "model/shared_helpers.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/state_json.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace Background {
namespace {

constexpr std::string_view kBlobPrefix = "bgblob_";

// One outbound message: {"type":..., then the keys the caller adds, in its order. Every text goes
// through the escape, so a picture text that is not base64 cannot change the message's shape.
class Message {
 public:
  explicit Message(std::string_view type) { obj_.Str("type", type); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  StateMessage::Obj& keys() { return obj_; }
  void Post() {
    text_ += '}';
    WebView2Bridge::PostJson(text_);
  }
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
  StateMessage::Obj obj_{&text_};
};

// "bgblob_" + 16 lower-case hex digits + "." + 1 to 5 lower-case letters or digits: the only
// names the scheme serves, and the only shape SendImage writes.
bool IsBlobName(std::string_view name) {
  if (name.size() < kBlobPrefix.size() + 18 || name.substr(0, kBlobPrefix.size()) != kBlobPrefix) return false;
  name.remove_prefix(kBlobPrefix.size());
  if (!IsLibraryId(name.substr(0, 16)) || name[16] != '.') return false;
  const std::string_view ext = name.substr(17);
  if (ext.empty() || ext.size() > 5) return false;
  for (const char c : ext) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The decoded picture as a bgblob_ file, decoded and written only when no regular file of that
// name exists (a link of that name is replaced, not followed): the name holds the picture text's
// hash, so the file of an earlier run or an earlier send is this picture already, and a start
// does not decode tens of megabytes to learn that. False when it cannot be made.
bool EnsureBlob(const std::string& name, std::string_view text) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(DataFiles::PathOf(name), ec);
  if (std::filesystem::is_regular_file(status)) return true;
  const std::vector<uint8_t> bytes = Base64Decode(text);
  if (bytes.empty()) return false;
  // A save writes through a link; the picture must not land where one leads.
  if (std::filesystem::is_symlink(status)) std::filesystem::remove(DataFiles::PathOf(name), ec);
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return DataFiles::Save(name, view, "Failed to write background file: ");
}

void PostInline(const std::string& path_text, float opacity, const std::string& data_url) {
  if (data_url.size() <= kInlineLimit) {
    Message ready("bgImageReady");
    ready.keys().Str("path", path_text).Num("opacity", opacity, 6).Str("dataUrl", data_url);
    ready.Post();
    return;
  }
  Message begin("bgImageChunkBegin");
  begin.keys().Num("opacity", opacity, 6);
  begin.Post();
  for (size_t offset = 0; offset < data_url.size(); offset += kSliceChars) {
    Message slice("bgImageChunkData");
    slice.keys().Str("data", std::string_view(data_url).substr(offset, kSliceChars));
    slice.Post();
  }
  Message("bgImageChunkEnd").Post();
}

}  // namespace

void SendImage(bool force_data_url) {
  if (!WebView2Bridge::ready.load() || !Store::instance) return;
  const Profile profile = Store::instance->CopyCurrentProfile();
  if (profile.cfg.bg_anim_type != "image") return;
  LoadActive();
  if (active_data.empty()) return;
  const std::string ext = active_ext.empty() ? "png" : active_ext;
  const std::string path_text = "uploaded." + ext;
  const float opacity = profile.cfg.bg_image_opacity;

  if (!force_data_url && WebView2Bridge::host_mapped) {
    const std::string name = std::string(kBlobPrefix) + active_id + "." + ext;
    if (EnsureBlob(name, active_data)) {
      DeleteTempFiles(name);
      Message ready("bgImageReady");
      ready.keys()
          .Str("path", path_text)
          .Num("opacity", opacity, 6)
          .Str("fileUrl", std::string(kBlobUrlPrefix) + name)
          .Str("dataUrl", "");
      ready.Post();
      return;
    }
  }
  PostInline(path_text, opacity, DataUrl(ext, active_data));
}

void SendLibrary() {
  if (!WebView2Bridge::ready.load()) return;
  LoadActive();
  if (!active_data.empty()) {
    bool listed = false;
    for (const LibItem& item : LoadManifest()) listed = listed || item.id == active_id;
    if (!listed) LibAdd(active_data, active_ext);
  }
  const std::vector<LibItem> items = LoadManifest();
  Message library("bgLibrary");
  library.keys().Str("active", CurrentId()).Raw("items", StateMessage::ArrayOf(items, [](size_t, const LibItem& item) {
                                                  std::string entry = "{";
                                                  StateMessage::Obj(&entry).Str("id", item.id).Str("ext", item.ext);
                                                  return entry + "}";
                                                }));
  library.Post();
}

std::string ThumbMessage(std::string_view id, std::string_view ext, std::string_view data) {
  Message thumb("bgLibThumb");
  thumb.keys().Str("id", id).Str("ext", ext).Str("data", DataUrl(ext, data));
  return thumb.Text();
}

std::string MissingThumbMessage(std::string_view id) {
  Message thumb("bgLibThumb");
  thumb.keys().Str("id", id).Bool("missing", true);
  return thumb.Text();
}

std::optional<platform::SchemeResponse> ServeBlob(const std::string& path) {
  const std::string_view request(path);
  if (request.empty() || request.front() != '/' || !IsBlobName(request.substr(1))) return std::nullopt;
  const std::string name(request.substr(1));
  platform::SchemeResponse response;
  if (platform::ReadRegularFile(DataFiles::PathOf(name), response.body, UINT64_MAX, false) !=
      platform::ReadResult::Ok) {
    return std::nullopt;
  }
  response.content_type = MimeForExt(name);
  return response;
}

}  // namespace Background
