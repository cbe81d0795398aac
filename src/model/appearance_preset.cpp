/*
 * Turns a saved appearance into JSON and back through a single field list that either a reader or
 * a writer visits, so both directions share the same keys.
 */
#include "model/appearance_preset.h"

#include "model/json_read.h"
#include "model/record_fields.h"

using JsonRead::Json;

namespace {

// The fields in the order the reader takes them.
template <class P, class Visit>
void PresetFields(P& p, Visit&& f) {
  f("name", p.name);
  f("theme", p.theme);
  f("theme_id", p.theme_id);
  f("bg_anim_type", p.bg_anim_type);
  f("bg_path", p.bg_path);
  f("bg_opacity", p.bg_opacity);
  // The image bytes are not visited, so they stay empty after a read.
  AppearanceFields::ForEachColor(p, f);
}

}  // namespace

AppearancePreset AppearancePreset::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  AppearancePreset p;
  PresetFields(p, RecordFields::Reader{j});
  return p;
}

Json AppearancePreset::ToJson() const {
  Json j = Json::object();
  PresetFields(*this, RecordFields::Writer{j});
  return j;
}
