/*
 * Reads links, addresses and default routes from the kernel over netlink into plain lists, and
 * answers questions on them. A reading makes four dumps over one socket, told apart by their
 * sequence numbers, and starts over when the kernel reports that a change cut into one of them.
 * The lists refer to each other by interface index. The queries work on the stored lists alone and
 * do not ask the kernel again.
 */
#include "platform/network/NetworkSnapshot.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace platform {

NetlinkSocketFactory defaultNetlinkSocketFactory() {
    return [] { return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); };
}

namespace {

// Closes the descriptor on every way out of a reading, including an exception thrown from a dump.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

std::string addressText(int family, const void* data) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, data, text, sizeof text)) return "";
    return text;
}

// Sends one dump request and hands every answer message to `take`. False when the kernel
// says the dump was interrupted by a change (the caller reads again).
template <typename Take>
bool dump(int fd, uint16_t type, unsigned char family, uint32_t sequence, Take&& take) {
    // The union leaves room for the largest body, while nlmsg_len says how much is really sent: 32
    // bytes for links, 24 for addresses and 28 for routes.
    struct {
        nlmsghdr header;
        union {
            ifinfomsg link;
            ifaddrmsg address;
            rtmsg route;
        } body;
    } request{};
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    if (type == RTM_GETLINK) {
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        request.body.link.ifi_family = AF_UNSPEC;
    } else if (type == RTM_GETADDR) {
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        request.body.address.ifa_family = family;
    } else {
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.body.route.rtm_family = family;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        throw std::system_error(errno, std::generic_category(), "netlink dump request");
    // From the heap for this dump only: as a per-thread buffer it would be zeroed into every
    // thread the process starts, which most never use.
    constexpr std::size_t bufferSize = 32768;
    auto storage = std::make_unique_for_overwrite<char[]>(bufferSize);
    char* buffer = storage.get();
    bool interrupted = false;
    // A dump spans many datagrams, each with several messages, and is over only at NLMSG_DONE. A
    // receive timeout surfaces here as a system_error.
    for (;;) {
        ssize_t n = ::recv(fd, buffer, bufferSize, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "netlink dump");
        }
        if (n == 0) throw std::system_error(EIO, std::generic_category(), "netlink dump ended early");
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
            // Messages with another sequence number do not answer this request and must not mix
            // into its result.
            if (h->nlmsg_seq != sequence) continue;
            // The flag is only remembered: the rest of the dump still has to be read, or its
            // messages would be left in the socket for the next request.
            if (h->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
            if (h->nlmsg_type == NLMSG_DONE) return !interrupted;
            if (h->nlmsg_type == NLMSG_ERROR) {
                auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(h));
                // An error code of zero is an acknowledgement. Real errors arrive negated, hence
                // the sign change below.
                if (error->error == 0) continue;
                throw std::system_error(-error->error, std::generic_category(), "netlink dump refused");
            }
            take(h);
        }
    }
}

bool readLinks(int fd, uint32_t sequence, NetworkSnapshot& snapshot) {
    return dump(fd, RTM_GETLINK, AF_UNSPEC, sequence, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        NetworkSnapshot::Link link;
        link.index = info->ifi_index;
        link.type = info->ifi_type;
        // Up is the administrative switch. Running also needs a sign of carrier, so an enabled
        // port with its cable pulled is up but not running.
        link.up = info->ifi_flags & IFF_UP;
        // IFF_LOWER_UP (0x10000) lives in <linux/if.h>, which clashes with <net/if.h>.
        link.running = link.up && (info->ifi_flags & (IFF_RUNNING | 0x10000u));
        int size = static_cast<int>(IFLA_PAYLOAD(h));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, size); a = RTA_NEXT(a, size)) {
            if (a->rta_type == IFLA_IFNAME)
                link.name.assign(static_cast<const char*>(RTA_DATA(a)), strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
        }
        // Later steps build keys and sysfs paths from the name, so a link without one is left out.
        if (!link.name.empty()) snapshot.links.push_back(std::move(link));
    });
}

bool readAddresses(int fd, uint32_t sequence, NetworkSnapshot& snapshot) {
    return dump(fd, RTM_GETADDR, AF_UNSPEC, sequence, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
        if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
        NetworkSnapshot::Address address;
        address.index = static_cast<int>(info->ifa_index);
        address.family = info->ifa_family;
        // The header field holds only 8 bits of flags. When the kernel also sends the 32-bit
        // IFA_FLAGS attribute, that value replaces it.
        uint32_t flags = info->ifa_flags;
        const void* local = nullptr;
        const void* peer = nullptr;
        int size = static_cast<int>(IFA_PAYLOAD(h));
        for (auto* a = IFA_RTA(info); RTA_OK(a, size); a = RTA_NEXT(a, size)) {
            if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
            else if (a->rta_type == IFA_ADDRESS) peer = RTA_DATA(a);
            else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(uint32_t)) std::memcpy(&flags, RTA_DATA(a), sizeof flags);
        }
        // On a point-to-point link IFA_ADDRESS is the far end and IFA_LOCAL our own address. IPv6
        // addresses often come with IFA_ADDRESS alone, so that is the fallback.
        const void* chosen = local ? local : peer;
        if (!chosen) return;
        address.text = addressText(info->ifa_family, chosen);
        address.global = info->ifa_scope == RT_SCOPE_UNIVERSE && !(flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED));
        snapshot.addresses.push_back(std::move(address));
    });
}

// Keeps only default routes, which have a destination length of 0, that are unicast and in the
// main table.
bool readRoutes(int fd, uint32_t sequence, unsigned char family, NetworkSnapshot& snapshot) {
    return dump(fd, RTM_GETROUTE, family, sequence, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE) return;
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
        // The header has 8 bits for the table, too few for larger table numbers; RTA_TABLE carries
        // the full value and overrides it.
        uint32_t table = route->rtm_table;
        NetworkSnapshot::DefaultRoute entry;
        entry.family = route->rtm_family;
        int size = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(route); RTA_OK(a, size); a = RTA_NEXT(a, size)) {
            switch (a->rta_type) {
            case RTA_TABLE: std::memcpy(&table, RTA_DATA(a), sizeof table); break;
            case RTA_OIF: std::memcpy(&entry.index, RTA_DATA(a), sizeof entry.index); break;
            case RTA_PRIORITY: std::memcpy(&entry.metric, RTA_DATA(a), sizeof entry.metric); break;
            case RTA_GATEWAY: entry.gateway = addressText(route->rtm_family, RTA_DATA(a)); break;
            default: break;
            }
        }
        // The table can be judged only after all attributes are read. A multipath route names its
        // interfaces in nested next hops instead of RTA_OIF, and is dropped here.
        if (table != RT_TABLE_MAIN || entry.index == 0) return;
        snapshot.routes.push_back(std::move(entry));
    });
}

} // namespace

// Throws when no socket can be had or a dump fails; an interrupted dump is not a failure.
NetworkSnapshot NetworkSnapshot::read(const NetlinkSocketFactory& factory) {
    // A dump that a change interrupts is read again, a bounded number of times; the last
    // reading stands (the watcher hears of the change and reads once more anyway).
    for (int attempt = 0;; ++attempt) {
        // Every attempt opens a new socket, because the sequence numbers start at 1 again and old
        // answers could otherwise pass for new ones.
        Socket socket{factory()};
        if (socket.fd < 0) throw std::system_error(errno, std::generic_category(), "netlink socket");
        timeval timeout{2, 0};
        ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        NetworkSnapshot snapshot;
        uint32_t sequence = 1;
        bool whole = readLinks(socket.fd, sequence++, snapshot);
        // The call stands before "&& whole" so that it runs even after an interrupted dump. The
        // other way round it would be skipped, and a last attempt would return without addresses
        // or routes.
        whole = readAddresses(socket.fd, sequence++, snapshot) && whole;
        whole = readRoutes(socket.fd, sequence++, AF_INET, snapshot) && whole;
        whole = readRoutes(socket.fd, sequence++, AF_INET6, snapshot) && whole;
        // Attempts count from 0, so the fourth reading is returned even if it was interrupted.
        if (whole || attempt >= 3) return snapshot;
    }
}

// Picks the IPv4 default route with the lowest metric: of 600 and 100, the one with 100. On a tie
// the route listed first stays. There is no result without an IPv4 default route, even if IPv6 has
// one, or when its link is not in the snapshot.
std::optional<nlohmann::json> NetworkSnapshot::primaryService() const {
    const DefaultRoute* primary = nullptr;
    for (const auto& r : routes)
        if (r.family == AF_INET && (!primary || r.metric < primary->metric)) primary = &r;
    if (!primary) return std::nullopt;
    const auto* primaryLink = link(primary->index);
    if (!primaryLink) return std::nullopt;
    nlohmann::json global{{"PrimaryService", primaryLink->name}, {"PrimaryInterface", primaryLink->name}};
    if (primary->gateway) global["Router"] = *primary->gateway;
    return global;
}

// The pointer leads into links and is valid only while that list is unchanged; null means an
// unknown index.
const NetworkSnapshot::Link* NetworkSnapshot::link(int index) const {
    for (const auto& l : links)
        if (l.index == index) return &l;
    return nullptr;
}

bool NetworkSnapshot::hasGlobalAddress(int index) const {
    for (const auto& a : addresses)
        if (a.index == index && a.global) return true;
    return false;
}

// No value means the link has no default route in that family, which differs from a metric of 0,
// the most preferred one.
std::optional<uint32_t> NetworkSnapshot::defaultRouteMetric(int index, int family) const {
    std::optional<uint32_t> best;
    for (const auto& r : routes)
        if (r.index == index && r.family == family && (!best || r.metric < *best)) best = r.metric;
    return best;
}

} // namespace platform
