#pragma once
// Per-user folders. Each returns an absolute path without a trailing slash, or an empty string
// when it cannot be found (no home folder). Nothing is created here.
#include <string>

namespace platform {

// The program's data folder: TAVRIN_DATA_DIR itself when set, else $XDG_DATA_HOME/Tavrin with
// $XDG_DATA_HOME defaulting to ~/.local/share.
std::string DataFolder();

// The per-user data root that holds the data folder ($XDG_DATA_HOME or ~/.local/share).
std::string LocalDataRoot();

// The temporary folder: $TMPDIR, else /tmp.
std::string TempFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigFolder();

// The per-user runtime folder, $XDG_RUNTIME_DIR; empty when unset (there is no fallback).
std::string RuntimeFolder();

// The per-user state folder: $XDG_STATE_HOME, else ~/.local/state.
std::string StateFolder();

}  // namespace platform
