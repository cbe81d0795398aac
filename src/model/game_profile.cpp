/*
 * Turns a game rule into JSON and back through one field list, visited by a reader or a writer.
 * Both extend the shared record visitors with an overload for the 16-bit string, which passes
 * through a byte-to-unit conversion and its inverse.
 */
#include "model/game_profile.h"

#include "model/json_read.h"
#include "model/record_fields.h"

using JsonRead::Json;

namespace {

std::u16string WidenBytes(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  // Going through unsigned char prevents sign extension: byte 0xE9 becomes unit 0x00E9, not
  // 0xFFE9.
  for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

std::string NarrowUnits(const std::u16string& wide) {
  std::string text;
  text.reserve(wide.size());
  // Exact for units up to 0xFF, which is all that WidenBytes yields; a larger unit loses its high
  // byte.
  for (const char16_t u : wide) text.push_back(static_cast<char>(u & 0xFF));
  return text;
}

// The fields in the order the reader takes them.
template <class G, class Visit>
void GameProfileFields(G& g, Visit&& f) {
  f("name", g.name);
  f("process_name", g.process_name);
  f("profile_name", g.profile_name);
  f("auto_switch", g.auto_switch);
  f("auto_activate", g.auto_activate);
  f("enabled", g.enabled);
  f("profile_index", g.profile_index);
  f("game_exe", g.game_exe);
}

// The using-declaration matters: the overload below would otherwise hide the inherited ones for
// the other field types.
struct Reader : RecordFields::Reader {
  using RecordFields::Reader::operator();

  void operator()(const char* key, std::u16string& wide) const { wide = WidenBytes(JsonRead::Get(j, key, "")); }
};

struct Writer : RecordFields::Writer {
  using RecordFields::Writer::operator();

  void operator()(const char* key, const std::u16string& wide) const { j[key] = NarrowUnits(wide); }
};

}  // namespace

GameProfile GameProfile::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  GameProfile g;
  GameProfileFields(g, Reader{{j}});
  return g;
}

Json GameProfile::ToJson() const {
  Json j = Json::object();
  GameProfileFields(*this, Writer{{j}});
  return j;
}
