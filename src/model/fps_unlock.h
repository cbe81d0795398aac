#pragma once
// The game client's frame-rate cap: its client settings file (ClientAppSettings.json) carries the
// flags that lift it. The unlock writes them, with the user's target rate, wherever the client or
// one of its launchers reads that file, editing the file as text so that everything else in it
// stays. It runs once at start-up when the settings ask for it.
#include <string>

namespace FpsUnlock {

// Edits every settings file under the compatibility layer's local application-data folder;
// nothing happens when that folder does not exist. Reports nothing.
void Apply(int target);

// The same under the local application-data folder `local`.
void ApplyIn(const std::string& local, int target);

// The client settings text with the unlock's three entries for the target rate, as the unlock
// writes it.
std::string WithUnlock(const std::string& text, int target);

// The text with the entry `key` (in its double quotes) set to the JSON value text `value`: an
// existing value is replaced in place, otherwise a new entry goes before the last "}". A flat
// text edit; the text is not parsed.
std::string SetJsonKey(const std::string& text, const std::string& key, const std::string& value);

}  // namespace FpsUnlock
