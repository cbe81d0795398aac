/*
 * Passes the login-start switch to the platform layer under one fixed entry name.
 */
#include "app/autostart.h"

#include "platform/autostart.h"

namespace Autostart {

bool Set(bool enable) { return platform::SetAutostartEntry(kEntryName, enable); }

}  // namespace Autostart
