#pragma once
// For tests only: when set, learns the key of every field read through FieldText, so that the
// page contract test can hold the fields each command reads against the fields the page sends.
#include <string_view>

namespace WebView2Bridge::testing_hooks {
extern void (*field_read_observer)(std::string_view key);
}
