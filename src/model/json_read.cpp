#include "model/json_read.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace JsonRead {
namespace {

// Refuses an array or object that opens deeper than kMaxDepth, before the parser builds it.
// The depth handed in is the number of containers around the one that opens.
[[noreturn]] void ThrowTooDeep() {
  throw nlohmann::detail::parse_error::create(
      113, 0, "JSON value nested deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
}

bool DepthGuard(int depth, Json::parse_event_t event, Json& /*parsed*/) {
  if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= kMaxDepth) {
    ThrowTooDeep();
  }
  return true;
}

}  // namespace

Json Parse(std::string_view text) { return Json::parse(text, DepthGuard); }

Json ParseFirst(std::string_view text) {
  Json result;
  nlohmann::detail::json_sax_dom_callback_parser<Json> builder(result, DepthGuard, true);
  Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/false);
  return result;
}

Json ParseOrDiscarded(std::string_view text) {
  try {
    return Parse(text);
  } catch (const Json::exception&) {
    return Json(Json::value_t::discarded);
  }
}

int Depth(const Json& value) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, above] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, above + 1);
    for (const Json& child : *node) pending.emplace_back(&child, above + 1);
  }
  return deepest;
}

void RequireReadableDepth(const Json& value, int enclosing) {
  if (enclosing + Depth(value) > kMaxDepth) ThrowTooDeep();
}

void RequireObject(const Json& obj) {
  if (!obj.is_object()) {
    // The library's own lookup raises its own type error for every non-object kind.
    (void)obj.value("", 0);
  }
}

void ThrowNotNumber(const Json& value) {
  throw nlohmann::detail::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
}

void ThrowDoesNotFit(const Json& value) {
  throw nlohmann::detail::out_of_range::create(406, "number does not fit its field: " + value.dump(), &value);
}

}  // namespace JsonRead
