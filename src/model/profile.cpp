#include "model/profile.h"

#include <utility>

#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "model/stored_sequence.h"

using JsonRead::Json;
using JsonRead::Read;

namespace {

// Older files kept these ten settings beside the profile's own keys, with defaults of their own
// and no limits (the store's repair limits the key codes).
void ReadFlatSettings(const Json& j, ProfileSettings& cfg) {
  cfg.bind_vk = JsonRead::Get<uint32_t>(j, "bind_vk", 6);
  cfg.hold_mode = JsonRead::Get<bool>(j, "hold_mode", true);
  cfg.only_when_roblox = JsonRead::Get<bool>(j, "only_when_roblox", false);
  cfg.hide_to_tray_on_minimize = JsonRead::Get<bool>(j, "hide_to_tray_on_minimize", false);
  cfg.toggle_hotkey = JsonRead::Get<uint32_t>(j, "toggle_hotkey", 119);
  cfg.emergency_stop_key = JsonRead::Get<uint32_t>(j, "emergency_stop_key", 19);
  cfg.theme = JsonRead::Get<int32_t>(j, "theme", 1);
  cfg.injection_method = JsonRead::Get<int32_t>(j, "injection_method", 0);
  cfg.launch_hidden = JsonRead::Get<bool>(j, "launch_hidden", false);
  cfg.use_rdtsc_timing = JsonRead::Get<bool>(j, "use_rdtsc_timing", true);
}

}  // namespace

Profile::Profile() : created_date(TodayDate()), last_modified(TodayDate()) {}

Output Profile::DefaultOutput() {
  Output o;
  o.name = "Left Click";
  o.vk = 1;
  o.key_name = "Left Mouse";
  return o;
}

Profile Profile::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  Profile p;
  p.outputs.clear();
  Read(j, "name", p.name);
  if (const auto it = j.find("cfg"); it != j.end()) {
    p.cfg = ProfileSettings::FromJson(*it);
  } else {
    ReadFlatSettings(j, p.cfg);
  }
  Read(j, "enable_safety_limit", p.enable_safety_limit);
  Read(j, "max_total_cps", p.max_total_cps);
  const std::string today = TodayDate();
  p.created_date = JsonRead::Get(j, "created_date", today);
  p.last_modified = JsonRead::Get(j, "last_modified", today);
  if (const auto it = j.find("outputs"); it != j.end()) p.outputs = OutputsFromJson(*it);
  if (const auto it = j.find("sequences"); it != j.end() && it->is_array()) {
    // Kept as it is and saved with the profile: what the next start could not read is refused
    // here, before it is copied.
    JsonRead::RequireReadableDepth(*it, kSequencesEnclosing);
    p.sequences = *it;
  }
  if (p.outputs.empty()) p.outputs.push_back(DefaultOutput());
  return p;
}

ProfileSequences::ProfileSequences() : json_(std::make_shared<const Json>(Json::array())) {}

ProfileSequences::ProfileSequences(Json as_read) : json_(std::make_shared<const Json>(std::move(as_read))) {}

ProfileSequences::ProfileSequences(SeqSnapshot records) : records_(records ? std::move(records) : MakeSnapshot({})) {}

size_t ProfileSequences::size() const {
  if (records_) return records_->size();
  return json_->is_array() ? json_->size() : 0;
}

bool ProfileSequences::is_array() const { return records_ || json_->is_array(); }

Json ProfileSequences::ToJson() const {
  if (!records_) return *json_;
  Json list = Json::array();
  for (const StoredSequencePtr& s : *records_) list.push_back(s->ToJson());
  return list;
}

void ProfileSequences::AppendPretty(std::string& out, int depth, const Spill& spill) const {
  if (records_) {
    ::AppendPretty(out, *records_, depth, spill);
  } else {
    // A kept value as deep as our reader refuses would cost the whole file it is written into.
    JsonRead::RequireReadableDepth(*json_, depth);
    ::AppendPretty(out, *json_, depth);
  }
}

Json Profile::ToJson() const {
  Json j = ToJsonWithoutSequences();
  j["sequences"] = sequences.ToJson();
  return j;
}

Json Profile::ToJsonWithoutSequences() const {
  Json j = Json::object();
  j["name"] = name;
  j["cfg"] = cfg.ToJson();
  j["enable_safety_limit"] = enable_safety_limit;
  j["max_total_cps"] = max_total_cps;
  j["created_date"] = created_date;
  j["last_modified"] = last_modified;
  j["outputs"] = OutputsToJson(outputs);
  return j;
}
