#pragma once

#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/ThrowawayUser.h"
#include "testsupport/UnitCommand.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One root daemon started from its own main as its unit starts it, and callers of its
// socket: a throwaway member (a real uid with its own group, the one the daemon is told to
// allow) running either the application program's stand-in (the socket probe, a program
// root owns) or a copy of it elsewhere, root's too but not the program. The daemon runs
// under the unit's capability bound in a network namespace of its own; everything lives in
// one folder that goes with the object.
class DaemonWiringLab {
public:
    explicit DaemonWiringLab(std::filesystem::path probeProgram);
    ~DaemonWiringLab();
    DaemonWiringLab(const DaemonWiringLab&) = delete;
    DaemonWiringLab& operator=(const DaemonWiringLab&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const labsupport::ThrowawayUser& member() const { return *member_; }
    // The application program's stand-in, and another program that is not it.
    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& otherProgram() const { return otherProgram_; }

    // Starts `command` (the unit's ExecStart= with the build's program and the injected
    // options) under `unit`'s bound, and waits until `socket` exists. Throws with the log
    // when it does not come up.
    void start(const UnitCommand& unit, const std::vector<std::string>& command, const std::filesystem::path& socket);
    std::string log() const;
    bool daemonRuns();

    // One request over the socket, by `caller` run as the member (with `environment` added)
    // or as root.
    Command::Result callAsMember(const std::filesystem::path& caller, const std::filesystem::path& socket,
                                 const std::string& method, const std::map<std::string, std::string>& environment = {}) const;
    Command::Result callAsRoot(const std::filesystem::path& caller, const std::filesystem::path& socket,
                               const std::string& method) const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> member_;
    std::filesystem::path program_;
    std::filesystem::path otherProgram_;
    std::unique_ptr<ChildProcess> daemon_;
};

} // namespace testsupport
