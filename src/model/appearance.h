#pragma once
// The look that a profile's settings and a saved appearance preset both carry, under the same
// JSON keys in both records.
#include <string>

struct Appearance {
  std::string bg_anim_type = "none";
  std::string bg_image_data;  // opaque image bytes, never part of either record's JSON form
  std::string ct_bg;
  std::string ct_sb;
  std::string ct_card;
  std::string ct_tp;
  std::string ct_ts;
  std::string ct_accent;
};

namespace AppearanceFields {

// The six custom colours, under their keys, in the order both records read them.
template <class A, class Visit>
void ForEachColor(A& a, Visit&& f) {
  f("ct_bg", a.ct_bg);
  f("ct_sb", a.ct_sb);
  f("ct_card", a.ct_card);
  f("ct_tp", a.ct_tp);
  f("ct_ts", a.ct_ts);
  f("ct_accent", a.ct_accent);
}

}  // namespace AppearanceFields
