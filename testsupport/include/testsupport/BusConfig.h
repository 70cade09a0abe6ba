#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The configuration of a private dbus-daemon for tests: the bus type ("session", "system",
// "custom"), listening at the address given (e.g. "unix:path=/tmp/x/bus"), every name and
// message allowed, and any user let in (a test may run its program as an ordinary user).
std::string busConfig(std::string_view type, std::string_view listenAddress);

// Waits until the private bus at this socket takes connections, false after the limit. Its
// file appears when dbus-daemon binds it, a moment before it listens: a client that
// connects in between is refused.
bool busListens(const std::filesystem::path& socket, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace testsupport
