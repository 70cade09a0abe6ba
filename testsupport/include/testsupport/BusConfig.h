#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The configuration of a private dbus-daemon for tests: the bus type ("session", "system",
// "custom"), listening at the address given (e.g. "unix:path=/tmp/x/bus"), every name and
// message allowed, and any user let in (a test may run its program as an ordinary user).
std::string busConfig(std::string_view type, std::string_view listenAddress);

} // namespace testsupport
