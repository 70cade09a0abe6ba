#pragma once

#include "platform/ipc/IpcConnection.h"

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// Whether a peer of a root daemon runs the application program, judged only by the
// credentials the kernel recorded when the peer connected (SO_PEERCRED, SO_PEERGROUPS).
//
// The program is installed set-group-id to a group of its own (programGroupName) that no
// user belongs to, so the kernel hands that group, as the effective group, to a process
// that runs the installed program and to nothing else. The same exec puts the process in
// secure-execution mode: the loader ignores LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT and the
// rest, and the process is non-dumpable with credentials a member does not share, so a
// member can neither trace it nor read or write its memory. A member cannot get the group
// another way: an exec under a tracer, under no_new_privs or from a nosuid mount does not
// grant it, and a copy of the program is the member's file and cannot carry the group.
//
// What this replaces, and why it is stronger: the earlier check read /proc/<pid> (the
// executable's inode, the tracer, the environment). The pid is only a name: a process that
// connects and then execs the program, or whose preload scrubs its own environment block,
// passed it; and a program still running across an upgrade runs a deleted file whose inode
// is not the installed one's. The credential is taken at connect and stays with the
// process whatever it runs later, and a process that keeps running across an upgrade keeps
// its group. The tracer read adds nothing here: the kernel never grants the group to a
// traced exec (unless the tracer holds CAP_SYS_PTRACE, i.e. root) and refuses a member's
// attach afterwards.
class CodeSignValidator {
public:
    // The one error the validator throws: it cannot judge at all (the program's group does
    // not exist on this machine).
    class CheckFailed : public std::runtime_error {
    public:
        explicit CheckFailed(const std::string& underlying);
        // "CodeSignValidator check failed with error: Optional(\"…\")"
        std::string description() const { return what(); }
    };

    // The group the packages create and install the application program set-group-id to.
    static constexpr const char* programGroupName = "velmora-program";

    // `programGroup` none: the group does not exist, and every peer fails the check.
    explicit CodeSignValidator(std::optional<gid_t> programGroup) : programGroup_(programGroup) {}
    // The validator of the group of that name, as it is now in the group database, or of
    // that group number when `name` is all digits (as chown takes either).
    static CodeSignValidator forGroupNamed(const std::string& name);

    const std::optional<gid_t>& programGroup() const { return programGroup_; }

    // Why the peer is not the application program ("its effective group is 1001, not the
    // program's group 990"), none when it is. Throws CheckFailed when there is no group to
    // judge by.
    std::optional<std::string> refusal(const PeerCredentials& peer) const;
    // True when refusal has nothing to say.
    bool validate(const PeerCredentials& peer) const { return !refusal(peer); }

    // A text as a description of an optional text: Optional("…") with inner quotes and
    // backslashes escaped.
    static std::string optionalDescription(const std::string& text);

private:
    std::optional<gid_t> programGroup_;
};

} // namespace platform
