#pragma once

#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/ThrowawayGroup.h"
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
// allow) running the application program's stand-in or programs that are not it. The
// stand-in is the socket probe installed as the packages install the application program:
// root's, set-group-id to a throwaway group of its own (programGroup(), the one the daemon
// is told is the program's). The daemon runs under the unit's capability bound in a
// network namespace of its own; everything lives in one folder that goes with the object.
class DaemonWiringLab {
public:
    explicit DaemonWiringLab(std::filesystem::path probeProgram);
    ~DaemonWiringLab();
    DaemonWiringLab(const DaemonWiringLab&) = delete;
    DaemonWiringLab& operator=(const DaemonWiringLab&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const labsupport::ThrowawayUser& member() const { return *member_; }
    const labsupport::ThrowawayGroup& programGroup() const { return *programGroup_; }
    // The application program's stand-in (set-group-id), and another program of root's
    // that is not it (the same file without the bit).
    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& otherProgram() const { return otherProgram_; }

    // Starts `command` (the unit's ExecStart= with the build's program and the injected
    // options) under `unit`'s bound, and waits until `socket` exists. Throws with the log
    // when it does not come up.
    void start(const UnitCommand& unit, const std::vector<std::string>& command, const std::filesystem::path& socket);
    std::string log() const;
    bool daemonRuns();

    // How a member may call: a program, the environment added to the member's, and whether
    // it runs with no_new_privs (under which the kernel ignores the set-group-id bit).
    struct MemberCall {
        std::filesystem::path program;
        std::map<std::string, std::string> environment;
        bool noNewPrivileges = false;
        std::vector<std::string> arguments;  // after SOCKET METHOD
    };
    // One request over the socket, by `caller` run as the member (with `environment` added)
    // or as root.
    Command::Result callAsMember(const std::filesystem::path& caller, const std::filesystem::path& socket,
                                 const std::string& method, const std::map<std::string, std::string>& environment = {}) const;
    Command::Result callAsMember(const MemberCall& call, const std::filesystem::path& socket, const std::string& method) const;
    Command::Result callAsRoot(const std::filesystem::path& caller, const std::filesystem::path& socket,
                               const std::string& method) const;

    // What a hostile member tries against a daemon, and what each must come to: served or
    // refused, and whether the member's own code (a preloaded library) ran in the caller.
    struct Attempt {
        std::string name;
        MemberCall call;
        bool served = false;
        bool memberCodeRuns = false;
    };
    std::vector<Attempt> memberAttempts(const std::filesystem::path& markingPreload,
                                        const std::filesystem::path& scrubbingPreload) const;
    // The file a preloaded library of an attempt writes when its code runs.
    std::filesystem::path preloadMark() const { return folder_ / "mark" / "preload-ran"; }

    // A member's program that connects, hands the link to a child and execs the application
    // program, `tries` times; how many of its requests the daemon answered.
    int connectThenExecServed(const std::filesystem::path& connectThenExec, const std::filesystem::path& socket,
                              const std::string& method, int tries) const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> member_;
    std::unique_ptr<labsupport::ThrowawayGroup> programGroup_;
    std::filesystem::path program_;
    std::filesystem::path otherProgram_;
    std::filesystem::path memberBuild_;
    std::unique_ptr<ChildProcess> daemon_;
};

} // namespace testsupport
