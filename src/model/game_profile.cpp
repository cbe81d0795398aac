#include "model/game_profile.h"

#include "model/json_read.h"

using JsonRead::Json;
using JsonRead::Read;

namespace {

std::u16string WidenBytes(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

std::string NarrowUnits(const std::u16string& wide) {
  std::string text;
  text.reserve(wide.size());
  for (const char16_t u : wide) text.push_back(static_cast<char>(u & 0xFF));
  return text;
}

}  // namespace

GameProfile GameProfile::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  GameProfile g;
  Read(j, "name", g.name);
  g.process_name = WidenBytes(JsonRead::Get(j, "process_name", ""));
  Read(j, "profile_name", g.profile_name);
  Read(j, "auto_switch", g.auto_switch);
  Read(j, "auto_activate", g.auto_activate);
  Read(j, "enabled", g.enabled);
  Read(j, "profile_index", g.profile_index);
  Read(j, "game_exe", g.game_exe);
  return g;
}

Json GameProfile::ToJson() const {
  Json j = Json::object();
  j["name"] = name;
  j["process_name"] = NarrowUnits(process_name);
  j["profile_name"] = profile_name;
  j["auto_switch"] = auto_switch;
  j["auto_activate"] = auto_activate;
  j["enabled"] = enabled;
  j["profile_index"] = profile_index;
  j["game_exe"] = game_exe;
  return j;
}
