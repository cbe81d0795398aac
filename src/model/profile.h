#pragma once
// One profile: its settings with the live outputs, its second output list, its sequences, its
// safety limit and its dates. config.json holds the profiles in "profiles".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/output.h"
#include "model/profile_settings.h"
#include "model/seq_snapshot.h"

// A profile's sequences: the JSON array config.json held, kept as it is and not parsed here (also
// what no reader takes), or, for the active profile, a snapshot of the sequence library. Copies
// share it; neither form is changed once made.
class ProfileSequences {
 public:
  ProfileSequences();  // none: an empty array
  // Keeps a value as read; implicit, so that a JSON value can be assigned as before.
  ProfileSequences(nlohmann::json as_read);  // NOLINT(google-explicit-constructor)
  explicit ProfileSequences(SeqSnapshot records);

  // The number of sequences: the elements of a kept array, 0 for a kept value of another kind.
  size_t size() const;
  bool empty() const { return size() == 0; }
  // False only for a kept value that is not an array.
  bool is_array() const;
  // The JSON array (or the kept value).
  nlohmann::json ToJson() const;
  // The library's snapshot; null for a kept value.
  const SeqSnapshot& records() const { return records_; }
  // The kept value; null for a snapshot.
  const nlohmann::json* kept() const { return json_.get(); }
  // ToJson().dump(2) as it reads `depth` levels deep in a larger document (see AppendPretty).
  // Throws the reader's parse error for a kept value that would nest deeper there than the
  // reader takes.
  void AppendPretty(std::string& out, int depth, const Spill& spill = {}) const;

 private:
  std::shared_ptr<const nlohmann::json> json_;
  SeqSnapshot records_;
};

struct Profile {
  std::string name = "Default Profile";
  ProfileSettings cfg;
  // The place where older files kept the outputs; the store fills it from cfg.outputs when it is
  // empty. The engine and the page work on cfg.outputs.
  std::vector<Output> outputs{DefaultOutput()};
  ProfileSequences sequences;
  bool enable_safety_limit = false;
  int32_t max_total_cps = 10000;
  std::string created_date;   // "YYYY-MM-DD", today when made
  std::string last_modified;  // same form

  Profile();

  // config.json holds a profile's "sequences" inside three containers: the file's object, the
  // "profiles" array and the profile's own object.
  static constexpr int kSequencesEnclosing = 3;

  // Reads the "cfg" layout and the older flat one. Throws the JSON library's type error when j is
  // not an object or a present key (in "cfg" and the outputs too) holds the wrong JSON kind, and
  // a parse error for "sequences" nested too deeply for config.json to be read back.
  static Profile FromJson(const nlohmann::json& j);
  // The 8 keys, fields as they are.
  nlohmann::json ToJson() const;
  // ToJson without its last key, "sequences", which a writer of large files adds piece by piece.
  nlohmann::json ToJsonWithoutSequences() const;

  // "Left Click" on the left button, with the other Output defaults.
  static Output DefaultOutput();
};
