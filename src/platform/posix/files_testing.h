#pragma once
// For tests only: a hook called after a replacing write has put its bytes in the temporary file
// and before the rename, so that a test can end the process there.
#include <string>

namespace platform::testing_hooks {
extern void (*before_rename)(const std::string& target);
}
