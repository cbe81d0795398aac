#pragma once
// The page's own side files in the data folder: its appearance preferences (ui_prefs.json) and
// its custom font (custom_font.dat). The program stores what the page sends and gives it back,
// without reading it. UI thread only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

namespace UiFiles {

inline constexpr const char* kUiPrefsFile = "ui_prefs.json";
inline constexpr const char* kCustomFontFile = "custom_font.dat";
// The largest preferences the program keeps and reads back, in bytes.
inline constexpr uint64_t kMaxUiPrefsBytes = 1024 * 1024;
// The largest custom font: a font file of 24 MB, as the data URL the page sends.
inline constexpr uint64_t kMaxFontBytes = 24 * 1024 * 1024 / 3 * 4 + 1024;

// Empty bytes delete the file; any others replace it.
void SaveUiPrefs(std::string_view bytes);
// Posts "uiPrefsReady" with the file's base64 when the page is ready and the file holds a JSON
// object; a file that holds anything else is moved aside for the user instead.
void SendUiPrefs();
// Empty text deletes the file; any other replaces it.
void SetCustomFont(std::string_view text);
// Posts "fontReady" with the file's text when the page is ready and the file holds a font's data
// URL; a file that cannot be read or holds anything else is moved aside for the user instead.
void SendCustomFont();

// A file's bytes as base64; "" when it cannot be read, is not a regular file, holds more than
// max_bytes, or is empty.
std::string ReadFileBase64(const std::string& path, uint64_t max_bytes = UINT64_MAX);

}  // namespace UiFiles

// The side-file commands: saveUiPrefs, getUiPrefs, setCustomFont, getCustomFont.
extern const std::span<const CommandRow> kUiFilesCommands;
void HandleUiFilesCommand(std::string_view action, const nlohmann::json& message);
