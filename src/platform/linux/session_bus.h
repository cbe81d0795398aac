#pragma once
// Whether a session bus can be there to answer, found without connecting to it or starting one.
#include <string>
#include <string_view>

namespace platform {

// `address` is DBUS_SESSION_BUS_ADDRESS as given (empty when unset): one or more addresses joined
// by ';'. An address on a socket path counts only when that socket exists; one of any other kind
// (an abstract socket, TCP) is taken as given, since only a connection could tell. Without an
// address, the bus of the user's runtime folder counts when its socket exists.
bool SessionBusMayAnswer(std::string_view address, const std::string& runtime_dir);

}  // namespace platform
