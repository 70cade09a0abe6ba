#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

// The helper's own settings, from a JSON file that only root may change:
//   {"allowedUsers": ["alice", 1001], "allowedGroups": ["velmora"], "socketGroup": "velmora",
//    "openvpnProgram": "/usr/sbin/openvpn", "dnsToolProgram": "/usr/libexec/velmora/..."}
// Users and groups are names or numbers. Without a file: root only, the built-in paths,
// and the socket group "velmora" when that group exists.
struct HelperConfiguration {
    std::vector<uid_t> allowedUsers;
    std::vector<gid_t> allowedGroups;
    std::optional<gid_t> socketGroup;
    std::filesystem::path openvpnProgram;
    std::filesystem::path dnsToolProgram;

    static HelperConfiguration defaults();
    // Throws std::runtime_error when the file is not root's alone or cannot be understood.
    static HelperConfiguration load(const std::filesystem::path& file);
};

} // namespace openvpnhelper
