/*
 * Parks a tunnel network device under an idle name and later gives it its own name back, talking
 * to the kernel over rtnetlink. setAside resolves the name to an interface index, takes the device
 * down if it was up and renames it; the object it returns keeps that index and the first name for
 * restore. The index is what ties the steps together, since it stays the same while the name
 * changes. heldBy stands apart and reads /proc to tell which tunnel device a process has open.
 */
#include "platform/tunnels/IdleTunnelDevice.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

// One RTM_NEWLINK on the device by index: its name (when given) and its up flag (when given),
// in one request; true when the kernel acknowledged it.
bool changeLink(int index, const std::string* name, std::optional<bool> up) {
    // Header, link message and attributes go out as one block. The whole struct starts zeroed, so
    // with no flag given ifi_change stays 0. The longest name needs 4 bytes of attribute header
    // plus 16 of text, well within the 64.
    struct Request {
        nlmsghdr header;
        ifinfomsg link;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_NEWLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_seq = 1;
    request.link.ifi_family = AF_UNSPEC;
    request.link.ifi_index = index;
    if (up) {
        // ifi_change is the mask of flags to touch, so the device's other flags stay as they are.
        request.link.ifi_change = IFF_UP;
        request.link.ifi_flags = *up ? IFF_UP : 0;
    }
    if (name) {
        // IFNAMSIZ counts the terminating zero, so 15 characters is the longest name accepted.
        // Returning here leaks nothing, as the socket is not open yet.
        if (name->empty() || name->size() >= IFNAMSIZ) return false;
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
        attribute->rta_type = IFLA_IFNAME;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(name->size() + 1));
        std::memcpy(RTA_DATA(attribute), name->c_str(), name->size() + 1);
        // The message length has to grow with the attribute, or the kernel would not see the name:
        // 32 bytes of headers plus 20 for a 15-character name gives 52.
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    }
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    // Two seconds at most for the reply; after that recv fails and the change counts as not
    // acknowledged.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool acknowledged = false;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(request.header.nlmsg_len)) {
        alignas(nlmsghdr) char reply[4096];
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        if (got > 0) {
            auto left = static_cast<unsigned>(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
                // An acknowledgement arrives as NLMSG_ERROR too, with error 0; a refusal carries a
                // negative errno.
                if (header->nlmsg_type != NLMSG_ERROR) continue;
                acknowledged = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
                break;
            }
        }
    }
    ::close(fd);
    return acknowledged;
}

} // namespace

// Looks through the process's open descriptors and returns the first attached device. The result
// is empty when there is none, and also when the fd folder cannot be read.
std::optional<std::string> IdleTunnelDevice::heldBy(pid_t pid) {
    // A descriptor of /dev/net/tun that has a device attached says which in its "iff:" line.
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (std::filesystem::directory_iterator it(process / "fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(it->path(), ignored) != "/dev/net/tun") continue;
        std::ifstream info(process / "fdinfo" / it->path().filename());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("iff:", 0) != 0) continue;
            // The search starts past the four characters of "iff:", so "iff:\ttun0" gives "tun0".
            // A line with nothing after it ends this descriptor, and the walk goes on to the next.
            const auto begin = line.find_first_not_of(" \t", 4);
            if (begin == std::string::npos) break;
            return line.substr(begin);
        }
    }
    return std::nullopt;
}

// The long prefix has 12 characters, which leaves room for three digits: index 999 gives 15
// characters and fits, 1000 gives 16 and becomes "vlm-idle1000". The index keeps the names of two
// parked devices apart.
std::string IdleTunnelDevice::idleName(int index) {
    auto name = "velmora-idle" + std::to_string(index);
    return name.size() < IFNAMSIZ ? name : "vlm-idle" + std::to_string(index);
}

std::optional<IdleTunnelDevice> IdleTunnelDevice::setAside(const std::string& name) {
    const int index = static_cast<int>(::if_nametoindex(name.c_str()));
    // Index 0 means there is no such interface. The length check also guards the copy into
    // ifr_name below, which holds IFNAMSIZ bytes.
    if (index == 0 || name.size() >= IFNAMSIZ) return std::nullopt;
    bool wasUp = false;
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
        const bool read = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (fd >= 0) ::close(fd);
        if (!read) return std::nullopt;
        wasUp = (request.ifr_flags & IFF_UP) != 0;
    }
    // Down first, on its own: the kernel renames only a device that is down.
    if (wasUp && !changeLink(index, nullptr, false)) return std::nullopt;
    const auto idle = idleName(index);
    // No flag is sent with the rename, so the device stays down under its idle name.
    if (!changeLink(index, &idle, std::nullopt)) {
        // Left under its own name, as it was.
        if (wasUp) changeLink(index, nullptr, true);
        return std::nullopt;
    }
    return IdleTunnelDevice(index, name);
}

// Only the first call sends a request; later ones return true without touching the device. With up
// false the flag is left out of the request, so a device that setAside left down stays down.
bool IdleTunnelDevice::restore(bool up) {
    if (restored_) return true;
    restored_ = true;
    // The name first, then the flag, in one request.
    return changeLink(index_, &name_, up ? std::optional<bool>(true) : std::nullopt);
}

} // namespace platform
