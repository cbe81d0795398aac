// The page's start-up requests and the background commands: the chunked upload, the saved-picture
// library, the file dialog and the profile's background settings.
#include <optional>
#include <string>
#include <vector>

#include "engine/input_sender.h"
#include "model/setting_limits.h"
#include "model/toast_queue.h"
#include "platform/window.h"
#include "ui/background.h"
#include "ui/command_dispatch.h"
#include "ui/command_frame.h"
#include "ui/setting_patterns.h"
#include "ui/state_message.h"
#include "ui/ui_files.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace Background {

std::string upload_data;
std::string upload_ext = "png";
float upload_opacity = 0.55f;
bool upload_overflow = false;

void Reset() {
  active_data.clear();
  active_id.clear();
  active_ext = "png";
  active_loaded = false;
  library_checked = false;
  upload_data.clear();
  upload_ext = "png";
  upload_opacity = 0.55f;
  upload_overflow = false;
}

}  // namespace Background

namespace {

using WebView2Bridge::FieldText;

constexpr float kDefaultOpacity = 0.55f;

// Below 0 (or not a number at all) gives 0, above 1 gives 1.
float ClampOpacity(float value) {
  constexpr const SettingLimits::Range& bounds = SettingLimits::Setting("bg_image_opacity").setter;
  if (!(value > SettingLimits::Low<float>(bounds))) return SettingLimits::Low<float>(bounds);
  return SettingLimits::Clamp(value, bounds);
}

// The profile shows the active picture under its pseudo path; the picture data the profiles used
// to carry goes, since the store holds the picture now.
void ShowPicture(Profile& profile, const std::string& ext) {
  profile.cfg.bg_anim_type = "image";
  profile.cfg.bg_image_path = "uploaded." + ext;
  profile.cfg.bg_image_data.clear();
}

void UploadBegin(const nlohmann::json& message) {
  Background::upload_data.clear();
  Background::upload_overflow = false;
  Background::upload_ext = Background::SanitizeExt(FieldText(message, "ext"));
  const std::string opacity = FieldText(message, "opacity");
  Background::upload_opacity =
      opacity.empty() ? kDefaultOpacity
                      : ClampOpacity(WebView2Bridge::TryConvert(&WebView2Bridge::ToFloat, opacity).value_or(0.0f));
}

void UploadChunk(const nlohmann::json& message) {
  const std::string data = FieldText(message, "data");
  if (Background::upload_overflow) return;
  if (Background::upload_data.size() + data.size() > Background::kMaxPictureText) {
    // Past the largest picture the store takes: the rest of this upload is dropped whole.
    Background::upload_data.clear();
    Background::upload_data.shrink_to_fit();
    Background::upload_overflow = true;
    return;
  }
  Background::upload_data += data;
}

void UploadEnd() {
  if (Background::upload_overflow) {
    ToastQueue::Warning(Background::kTooLargeToast);
  } else if (!Background::upload_data.empty()) {
    const std::string& data = Background::upload_data;
    const std::string& ext = Background::upload_ext;
    Background::LibAdd(data, ext);
    Background::SetActive(data, ext);
    WebView2Bridge::ChangeProfileSetting([&](Profile& p) {
      ShowPicture(p, ext);
      p.cfg.bg_image_opacity = Background::upload_opacity;
    });
    Background::SendImage(false);
    Background::SendLibrary();
  }
  Background::upload_data.clear();
  Background::upload_data.shrink_to_fit();
}

struct Entry {
  std::string id, ext, data;
};

// The library entry the field "id" names; nothing for an empty id, a refused one or an entry
// whose picture cannot be read.
std::optional<Entry> EntryOf(const nlohmann::json& message) {
  Entry entry;
  entry.id = FieldText(message, "id");
  if (entry.id.empty()) return std::nullopt;
  entry.data = Background::LibRead(entry.id, entry.ext);
  if (entry.data.empty()) return std::nullopt;
  return entry;
}

// A listed picture whose file is gone answered nothing: its tile showed its type and did nothing
// when clicked. The page is told it is missing, and offers to remove it.
void TellMissing(const nlohmann::json& message) {
  const std::string id = FieldText(message, "id");
  for (const Background::LibItem& item : Background::LoadManifest()) {
    if (item.id == id) {
      WebView2Bridge::PostJson(Background::MissingThumbMessage(id));
      return;
    }
  }
}

void LibThumb(const nlohmann::json& message) {
  if (const std::optional<Entry> entry = EntryOf(message)) {
    WebView2Bridge::PostJson(Background::ThumbMessage(entry->id, entry->ext, entry->data));
  } else {
    TellMissing(message);
  }
}

void LibActivate(const nlohmann::json& message) {
  const std::optional<Entry> entry = EntryOf(message);
  if (!entry) {
    TellMissing(message);
    return;
  }
  Background::SetActive(entry->data, entry->ext);
  WebView2Bridge::ChangeProfileSetting([&](Profile& p) { ShowPicture(p, entry->ext); });
  Background::SendImage(false);
  Background::SendLibrary();
}

void LibDelete(const nlohmann::json& message) {
  const std::string id = FieldText(message, "id");
  if (!Background::IsLibraryId(id)) return;
  const bool was_active = Background::CurrentId() == id;
  Background::LibDelete(id);
  if (was_active) {
    const std::vector<Background::LibItem> items = Background::LoadManifest();
    if (items.empty()) {
      Background::ClearActive();
      WebView2Bridge::ChangeProfileSetting([](Profile& p) {
        p.cfg.bg_anim_type = "none";
        p.cfg.bg_image_data.clear();
      });
    } else {
      std::string ext;
      const std::string data = Background::LibRead(items.back().id, ext);
      if (!data.empty()) {
        Background::SetActive(data, ext);
        Background::SendImage(false);
      }
    }
  }
  Background::SendLibrary();
}

// The file the user picks becomes the active picture (not yet a library entry: SendLibrary adds
// it when the page next asks for the list).
void PickImage() {
  if (WebView2Bridge::dialog_open) return;
  platform::FileDialogOptions options;
  options.owner = InputSender::OwnWindow();
  options.title = "Choose Background Image or GIF";
  options.filters = {{"Images & GIFs", {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif"}}, {"All Files", {"*"}}};
  WebView2Bridge::dialog_open = true;
  const std::optional<std::string> path = platform::ShowOpenFileDialog(options);
  WebView2Bridge::dialog_open = false;
  if (!path) return;
  // A file past the limit is refused before it is read.
  const std::string text = UiFiles::ReadFileBase64(*path, Background::kMaxPictureBytes);
  if (text.empty()) {
    ToastQueue::Warning(Background::kTooLargeToast);
    return;
  }
  const std::string ext = Background::NormalizeExt(*path);
  Background::SetActive(text, ext);
  WebView2Bridge::ChangeProfileSetting([&](Profile& p) { ShowPicture(p, ext); });
  Background::SendImage(false);
}

// The extension named by a data URL's header ("data:image/gif;base64"); the picture text itself
// is never searched, since base64 can spell "image/gif" too.
std::string DataUrlExt(std::string_view header) {
  if (header.find("image/gif") != std::string_view::npos) return "gif";
  if (header.find("image/jpeg") != std::string_view::npos || header.find("image/jpg") != std::string_view::npos)
    return "jpg";
  if (header.find("image/webp") != std::string_view::npos) return "webp";
  if (header.find("image/bmp") != std::string_view::npos) return "bmp";
  return "png";
}

void SetImageFromData(const nlohmann::json& message, const std::string& data) {
  const size_t comma = data.find(',');
  const std::string header = comma == std::string::npos ? std::string() : data.substr(0, comma);
  const std::string picture = comma == std::string::npos ? data : data.substr(comma + 1);
  if (picture.empty()) return;
  const std::string ext = DataUrlExt(header);
  Background::SetActive(picture, ext);
  WebView2Bridge::ChangeProfileSetting([&](Profile& p) {
    ShowPicture(p, ext);
    const std::string opacity = FieldText(message, "opacity");
    if (opacity.empty()) return;
    if (const std::optional<float> value = WebView2Bridge::TryConvert(&WebView2Bridge::ToFloat, opacity)) {
      p.cfg.bg_image_opacity = ClampOpacity(*value);
    }
  });
  Background::SendImage(false);
}

void SetBgImage(const nlohmann::json& message) {
  if (FieldText(message, "value") == "pick") {
    PickImage();
    return;
  }
  const std::string data = FieldText(message, "data");
  if (!data.empty()) {
    SetImageFromData(message, data);
    return;
  }
  // Switching the picture off.
  WebView2Bridge::ChangeProfileSetting(
      [](Profile& p) {
        p.cfg.bg_anim_type = "none";
        p.cfg.bg_image_data.clear();
        p.cfg.bg_image_path.clear();
      },
      [] { Background::ClearActive(); });
}

void SetBgOpacity(const nlohmann::json& message) {
  const std::string text = FieldText(message, "value");
  // A value that is not a number ends the command before anything is stored.
  const float opacity = text.empty() ? kDefaultOpacity : ClampOpacity(WebView2Bridge::ToFloat(text));
  WebView2Bridge::ChangeProfileSetting([opacity](Profile& p) { p.cfg.bg_image_opacity = opacity; });
}

constexpr CommandRow kRows[] = {
    {"pageReady",
     [](std::string_view, const nlohmann::json&) {
       StateMessage::PageListening();
       StateMessage::Send(true);
       Background::SendImage(false);
     }},
    {"getSequences", [](std::string_view, const nlohmann::json&) { StateMessage::Send(false); }},
    {"requestBgImageDataUrl", [](std::string_view, const nlohmann::json&) { Background::SendImage(true); }},
    {"bgUploadBegin", [](std::string_view, const nlohmann::json& message) { UploadBegin(message); }},
    {"bgUploadChunk", [](std::string_view, const nlohmann::json& message) { UploadChunk(message); }},
    {"bgUploadEnd", [](std::string_view, const nlohmann::json&) { UploadEnd(); }},
    {"bgLibGet", [](std::string_view, const nlohmann::json&) { Background::SendLibrary(); }},
    {"bgLibThumb", [](std::string_view, const nlohmann::json& message) { LibThumb(message); }},
    {"bgLibActivate", [](std::string_view, const nlohmann::json& message) { LibActivate(message); }},
    {"bgLibDelete", [](std::string_view, const nlohmann::json& message) { LibDelete(message); }},
    {"setBgImage", [](std::string_view, const nlohmann::json& message) { SetBgImage(message); }},
    {"setBgOpacity", [](std::string_view, const nlohmann::json& message) { SetBgOpacity(message); }},
    {"setBgAnimType",
     [](std::string_view, const nlohmann::json& message) {
       const std::string value = FieldText(message, "value");
       WebView2Bridge::ChangeProfileSetting([&value](Profile& p) { p.cfg.bg_anim_type = value; });
     }},
};

}  // namespace

constinit const std::span<const CommandRow> kPageStartCommands = kRows;

void HandlePageStartCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kPageStartCommands, action, message);
}
