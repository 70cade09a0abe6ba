#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Facts about this computer for identification, the log banner and reports. Each fact that
// can fail to be read is optional. Files are read below root, so tests can supply their own.
class DeviceFacts {
public:
    explicit DeviceFacts(std::filesystem::path root = "/");

    // The firmware's (DMI) serial number. Nothing when it cannot be read (it is readable
    // by root only on most systems) or holds a vendor placeholder shared by many machines.
    std::optional<std::string> serialNumber() const;
    // An identifier of this machine for one application, stable across boots and upgrades:
    // the HMAC-SHA-256 of the application's identifier keyed with /etc/machine-id, shaped
    // as an upper-case version 4 UUID, so the machine ID itself is never given out and
    // other applications cannot link their identifiers to ours. Nothing when the machine ID
    // is missing or malformed.
    std::optional<std::string> machineSpecificIdentifier(const std::array<std::uint8_t, 16>& application) const;
    // The firmware's product name, else its board name, else the machine architecture.
    std::optional<std::string> model() const;
    // The machine architecture (uname), e.g. "x86_64" or "aarch64".
    std::optional<std::string> architecture() const;
    // The number of processors currently online (at least 1).
    int activeProcessorCount() const;
    // The distribution's PRETTY_NAME and the kernel release, e.g.
    // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
    std::optional<std::string> osVersion() const;
    std::optional<std::string> hostName() const;
    // The running system's version as three whole numbers joined by ".", read from the
    // kernel release: "6.1.0" for "6.1.0-18-amd64", "6.5.0" for "6.5"; "0.0.0" when it
    // cannot be read. Every User-Agent the program sends names the system by it.
    static std::string systemVersionNumbers();
    static std::string versionNumbers(const std::string& release);
    // The distribution's version as major, minor and patch: os-release's VERSION_ID (up to
    // three dotted numbers, missing ones read 0), refined by /etc/debian_version when that
    // holds a finer version with the same major ("12" and "12.7" give 12.7.0). Nothing when
    // VERSION_ID is missing or does not start with a number: never a made-up version.
    std::optional<std::array<std::int64_t, 3>> systemVersion() const;
    // Whether something exists at an absolute path; the path is looked up, never opened,
    // and a symbolic link counts as itself. Nothing for a relative path or one that cannot
    // be examined (a folder on the way that we may not search, a name too long).
    static std::optional<bool> itemExists(const std::string& absolutePath);
    // The user-facing name: PRETTY_HOSTNAME of /etc/machine-info when set, else the host name.
    std::optional<std::string> localizedHostName() const;

private:
    std::optional<std::string> firmwareValue(const char* name) const;

    std::filesystem::path root_;
};

} // namespace platform
