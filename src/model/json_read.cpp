#include "model/json_read.h"

namespace JsonRead {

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

int64_t ToInt64Bits(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  const double d = value.get<double>();  // throws the library's error for strings, null, arrays
  if (std::isnan(d)) return 0;
  const double t = std::trunc(d);
  if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

}  // namespace JsonRead
