/*
 * Decides whether a peer may call: root passes outright, then listed users, then members of a
 * listed group. Empty lists admit root alone.
 */
#include "platform/system/CallerPolicy.h"

#include <algorithm>

namespace platform {

bool CallerPolicy::allows(const PeerCredentials& peer) const {
    if (peer.uid == 0) return true;
    if (std::find(allowedUsers_.begin(), allowedUsers_.end(), peer.uid) != allowedUsers_.end()) return true;
    return std::any_of(allowedGroups_.begin(), allowedGroups_.end(), [&](gid_t g) { return peer.isMemberOf(g); });
}

} // namespace platform
