#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The configuration of a private dbus-daemon for tests: the bus type ("session", "system",
// "custom"), listening at the address given (e.g. "unix:path=/tmp/x/bus"), every name and
// message allowed.
std::string busConfig(std::string_view type, std::string_view listenAddress);

} // namespace testsupport
