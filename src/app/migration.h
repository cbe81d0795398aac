#pragma once
// Moving the former product's data to the new name, once, at start-up.
#include <filesystem>

namespace Migration {

// Moves <base>/QuennelMacro to <base>/Tavrin through a temporary copy, unless Tavrin already
// exists. Never throws; a failure leaves neither the new nor the temporary folder behind.
void MoveLegacyDataDir(const std::filesystem::path& base);

// Removes the former product's diagnostic log and shared folder when this user owns them;
// links are removed as links, never followed.
void RemoveLegacyLeftovers(const std::filesystem::path& temp_folder, const std::filesystem::path& shared_folder);

// Converts the former product's autostart entry into ours.
void MigrateAutostart();

}  // namespace Migration
