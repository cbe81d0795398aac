#pragma once
// The operations that tie the Store to the sequence library, the click engine and the page.
// All run on the UI thread and work on Store::instance. None holds the Store lock while it takes
// the sequence library's mutex: each step copies out and releases before the next.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/profile.h"

// Makes profile i active, carrying the sequence library across.
void SwitchProfile(uint64_t index);

// Commits an edited active profile, checks its output count, asks for a save.
void CommitCurrentProfile(Profile profile, uint64_t expected_outputs);

// Stores the sequence library into the active profile, checks the count, asks for a save of
// config.json followed by sequences.json.
void SyncSequencesToProfile();

// At start, after the Store and sequences.json are loaded: the active profile's sequences, when it
// has some, take the library's place. A sequences.json that held other sequences is kept as
// "sequences.json.replaced-YYYYMMDD-HHMMSS" first, with a line in the diagnostic log.
void TakeProfileSequencesAtStart();

// At exit, once every run has stopped: stores the library into the active profile and writes
// config.json, then sequences.json (the save thread has ended).
void SaveSequencesAtExit();

// Makes the click engine and the page follow a configuration change; asks for no save.
void NotifyConfigChanged();

// Appends profile i of a copied profile list, with its background image, to an export array.
void AppendProfileExport(const std::vector<Profile>& profiles, size_t index, nlohmann::json& array);

// The picture an export carries for the profile: its own picture data, else the embedded one of
// its background path; "" when it shows no picture or none is held. UI thread.
std::string ExportedPicture(const Profile& profile);

// The sequence library becomes the active profile's sequences; empty when it has none, or when
// none of them can be read (a line goes to the diagnostic log), so that one profile's sequences
// never stay in the library of another.
void LoadLibraryFromActiveProfile();
