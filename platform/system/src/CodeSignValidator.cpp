#include "platform/system/CodeSignValidator.h"

#include <grp.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {

CodeSignValidator::CheckFailed::CheckFailed(const std::string& underlying)
    : std::runtime_error("CodeSignValidator check failed with error: " + optionalDescription(underlying)) {}

std::string CodeSignValidator::optionalDescription(const std::string& text) {
    std::string out = "Optional(\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

CodeSignValidator CodeSignValidator::forGroupNamed(const std::string& name) {
    if (!name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos)
        return CodeSignValidator(static_cast<gid_t>(std::stoul(name)));
    // The reentrant lookup: a daemon may build its validator while its threads run.
    std::vector<char> buffer(16 * 1024);
    group entry{};
    group* found = nullptr;
    while (true) {
        int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return CodeSignValidator(std::nullopt);
        return CodeSignValidator(found->gr_gid);
    }
}

std::optional<std::string> CodeSignValidator::refusal(const PeerCredentials& peer) const {
    if (!programGroup_) throw CheckFailed("the application program's group does not exist on this machine");
    // The effective group the kernel recorded at connect: only an exec of the set-group-id
    // program gives it. Supplementary groups do not count: no user is a member, and a
    // member's group list is theirs to choose from at login, not the program's.
    if (peer.gid != *programGroup_)
        return "its effective group is " + std::to_string(peer.gid) + ", not the program's group " +
               std::to_string(*programGroup_);
    return std::nullopt;
}

} // namespace platform
