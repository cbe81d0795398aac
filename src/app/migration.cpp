/*
 * Carries a former installation's files and autostart entry over to the current name. The data
 * folder is copied to a temporary sibling and renamed into place, so the new name never stands for
 * a half-copied folder. The three entry functions share no state.
 */
#include "app/migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/autostart.h"
#include "platform/autostart.h"

namespace fs = std::filesystem;

namespace Migration {
namespace {

// Only what this user owns, looked at without following a link.
bool OwnedByUs(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid();
}

}  // namespace

void MoveLegacyDataDir(const fs::path& base) {
  std::error_code ec;
  const fs::path old_dir = base / "QuennelMacro";
  const fs::path new_dir = base / "Tavrin";
  const fs::path temp = base / "Tavrin_migrating_tmp";
  if (!fs::is_directory(fs::symlink_status(old_dir, ec))) return;
  if (fs::exists(fs::symlink_status(new_dir, ec))) return;
  if (fs::exists(fs::symlink_status(temp, ec))) fs::remove_all(temp, ec);
  // False also when the folder already exists, so a stale copy that could not be removed stops the
  // move here.
  if (!fs::create_directories(temp, ec) || ec) return;
  fs::copy(old_dir, temp, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove_all(temp, ec);
    return;
  }
  fs::rename(temp, new_dir, ec);
  if (ec) {
    fs::remove_all(temp, ec);
    return;
  }
  // Last, once the new folder is in place; until then the old data stays whole.
  fs::remove_all(old_dir, ec);
}

void RemoveLegacyLeftovers(const fs::path& temp_folder, const fs::path& shared_folder) {
  std::error_code ec;
  const fs::path log = temp_folder / "QuennelMacro_diagnostic.log";
  if (OwnedByUs(log)) fs::remove(log, ec);
  const fs::path shared = shared_folder / "QuennelMacro";
  if (OwnedByUs(shared)) fs::remove_all(shared, ec);  // remove_all never follows links
}

void MigrateAutostart() {
  if (!platform::AutostartEntryExists("QuennelsMacro")) return;
  // The old entry goes after the new one is set, so a failure keeps autostart working.
  if (Autostart::Set(true)) platform::SetAutostartEntry("QuennelsMacro", false);
}

}  // namespace Migration
