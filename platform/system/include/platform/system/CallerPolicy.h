#pragma once

#include "platform/ipc/IpcConnection.h"

#include <sys/types.h>

#include <vector>

namespace platform {

// Who may use a root daemon, judged only by the kernel's credentials of the peer taken
// when it connected (stands where the code-signature check of the peer stood): root, an
// allowed user, or a member of an allowed group.
class CallerPolicy {
public:
    CallerPolicy(std::vector<uid_t> allowedUsers, std::vector<gid_t> allowedGroups)
        : allowedUsers_(std::move(allowedUsers)), allowedGroups_(std::move(allowedGroups)) {}

    bool allows(const PeerCredentials& peer) const;

private:
    std::vector<uid_t> allowedUsers_;
    std::vector<gid_t> allowedGroups_;
};

} // namespace platform
