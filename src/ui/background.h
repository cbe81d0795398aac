#pragma once
// The background pictures the page shows behind itself: the active picture (one for all
// profiles), the library of pictures the user has added, and the decoded copy the page loads
// through tavrin://app/. Everything lives as plain files in the data folder; a picture is always
// held as the base64 text of its file. UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview.h"

namespace Background {

// The address the page loads a decoded picture from; the page's own origin.
inline constexpr std::string_view kBlobUrlPrefix = "tavrin://app/";
// Pictures larger than this are refused where they enter (the file dialog, the chunked upload).
inline constexpr uint64_t kMaxPictureBytes = 67'108'864;
// The base64 length of kMaxPictureBytes.
inline constexpr size_t kMaxPictureText = 89'478'488;
// A data URL longer than this travels in slices of kSliceChars.
inline constexpr size_t kInlineLimit = 400'000;
inline constexpr size_t kSliceChars = 262'144;

inline constexpr const char* kTooLargeToast =
    "Could not load background image. File may be too large (max 64MB) or corrupt.";

struct LibItem {
  std::string id;
  std::string ext;
};

// The active picture in memory. active_loaded turns true at the first LoadActive of a run, or
// when a picture is set or cleared, so that a later load never overwrites it.
extern std::string active_data;
extern std::string active_ext;
extern bool active_loaded;
// HashId(active_data), kept with it wherever it changes: hashing a picture of many megabytes
// for every message that names it would cost as much as reading it again. "" when there is none.
extern std::string active_id;
// The picture list has been checked against the pictures on disk in this run (its first read).
extern bool library_checked;

// The upload in progress between bgUploadBegin and bgUploadEnd. upload_overflow is set when the
// joined text would pass kMaxPictureText: the chunks are then dropped until the next begin.
extern std::string upload_data;
extern std::string upload_ext;
extern float upload_opacity;
extern bool upload_overflow;

// ---- Names and ids --------------------------------------------------------------------------

// 64-bit FNV-1a over the bytes with the store's own start value, as 16 lower-case hex digits.
std::string HashId(std::string_view bytes);
// True for exactly 16 lower-case hexadecimal digits: the only ids joined into a file name.
bool IsLibraryId(std::string_view id);
// "gif", "jpg", "jpeg", "webp", "bmp" or "png" by the name's last dot; "png" for anything else.
std::string NormalizeExt(std::string_view name);
// ASCII letters and digits of the text, lower-cased, at most 5; "png" when none.
std::string SanitizeExt(std::string_view text);
// The MIME type by the name's ending, case ignored; "application/octet-stream" when unknown.
std::string MimeForExt(std::string_view name);
// "data:" + MimeForExt("x." + ext) + ";base64," + text.
std::string DataUrl(std::string_view ext, std::string_view text);

// ---- The library ----------------------------------------------------------------------------

// Data-folder paths of a library entry; empty for an id that IsLibraryId refuses.
std::string LibDataPath(std::string_view id);
std::string LibMetaPath(std::string_view id);
// The manifest's entries in order; lines whose id IsLibraryId refuses are skipped.
std::vector<LibItem> LoadManifest();
void SaveManifest(const std::vector<LibItem>& items);
// Adds a picture under its HashId unless the manifest has it; the id, or "" for empty data.
std::string LibAdd(const std::string& data, const std::string& ext);
// The picture text of an entry ("" when unreadable or the id is refused) and its extension.
std::string LibRead(std::string_view id, std::string& ext);
// Removes an entry's files and its manifest lines; a refused id changes nothing.
void LibDelete(std::string_view id);

// ---- The active picture ---------------------------------------------------------------------

// Reads bg_active.dat once per run; without it takes the picture the profiles used to keep
// (bg_image.dat, or GlobalConfig's embedded_bgs for the profile's path) and saves it as active.
void LoadActive();
void SaveActive();
void SetActive(const std::string& data, std::string_view ext);
void ClearActive();
// Removes the bg_current.* files and every bgblob_* entry but the one named keep.
void DeleteTempFiles(std::string_view keep);
// The active picture's id, "" when there is none.
std::string CurrentId();
// What LoadActive would find wrong with the content of bg_active.dat or bg_active.meta: "" when
// it reads as the active picture (a picture text within kMaxPictureText) or its type (one short
// line). Nothing else is such a file.
std::string ActiveFileProblem(std::string_view name, std::string_view bytes);

// ---- To the page ----------------------------------------------------------------------------

// Sends the active picture when the current profile shows one: as a file URL when the host serves
// the data folder and force_data_url is false, else as a data URL, sliced when long.
void SendImage(bool force_data_url);
// Sends "bgLibrary", adding the active picture to the library first when it is missing.
void SendLibrary();
// The "bgLibThumb" message of one entry.
std::string ThumbMessage(std::string_view id, std::string_view ext, std::string_view data);
// The "bgLibThumb" answer for a listed entry whose picture file is gone or could not be read:
// {"type":"bgLibThumb","id":...,"missing":true}.
std::string MissingThumbMessage(std::string_view id);
// What tavrin://app/ answers: a bgblob_ file of the data folder, nothing for any other path.
std::optional<platform::SchemeResponse> ServeBlob(const std::string& path);

// Tests: the in-memory state of a fresh run (the files stay).
void Reset();

}  // namespace Background
