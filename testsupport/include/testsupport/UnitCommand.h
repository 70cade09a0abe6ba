#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// How one of our systemd units starts its daemon, read from the unit file: the ExecStart=
// command line, and the bound the unit puts on it (CapabilityBoundingSet=,
// NoNewPrivileges=) as the setpriv command that applies the same bound without systemd.
class UnitCommand {
public:
    // Throws std::runtime_error when the file cannot be read or has no ExecStart= line.
    explicit UnitCommand(const std::filesystem::path& unitFile);

    // ExecStart='s words with the first (the installed program) replaced by `program`.
    std::vector<std::string> execStart(const std::string& program) const;
    // The arguments ExecStart= gives after the program.
    std::vector<std::string> arguments() const;
    // The capability names of CapabilityBoundingSet= ("CAP_NET_ADMIN" …), empty without one.
    const std::vector<std::string>& capabilities() const { return capabilities_; }
    // setpriv (by its full path) with the unit's bound, ready to be followed by the command.
    std::vector<std::string> setprivBound() const;

private:
    std::vector<std::string> execStart_;
    std::vector<std::string> capabilities_;
    bool boundsCapabilities_ = false;
    bool noNewPrivileges_ = false;
};

} // namespace testsupport
