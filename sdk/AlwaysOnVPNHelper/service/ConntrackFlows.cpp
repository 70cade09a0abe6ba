#include "AlwaysOnVPNHelper/ConntrackFlows.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace alwayson {

namespace {
using Address = std::array<unsigned char, 16>;

std::set<Address> localAddresses() {
    std::set<Address> local;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return local;
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        Address a{};
        if (i->ifa_addr->sa_family == AF_INET) {
            std::memcpy(a.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            local.insert(a);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            std::memcpy(a.data(), &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
            local.insert(a);
        }
    }
    ::freeifaddrs(list);
    return local;
}

struct Dump {
    const ConntrackFlows::Admits* admits = nullptr;
    std::set<Address> local;
    std::vector<nf_conntrack*> refused;
    std::size_t seen = 0;
    bool full = false;
};

int collect(enum nf_conntrack_msg_type, struct nf_conntrack* ct, void* data) {
    auto* dump = static_cast<Dump*>(data);
    if (++dump->seen > ConntrackFlows::maximumEntries) {
        dump->full = true;
        return NFCT_CB_STOP;
    }
    FirewallPlan::Flow flow;
    auto family = ::nfct_get_attr_u8(ct, ATTR_L3PROTO);
    if (family == AF_INET) {
        flow.family = AllowedAddress::Family::ipv4;
        std::memcpy(flow.source.data(), ::nfct_get_attr(ct, ATTR_IPV4_SRC), 4);
        std::memcpy(flow.destination.data(), ::nfct_get_attr(ct, ATTR_IPV4_DST), 4);
    } else if (family == AF_INET6) {
        flow.family = AllowedAddress::Family::ipv6;
        std::memcpy(flow.source.data(), ::nfct_get_attr(ct, ATTR_IPV6_SRC), 16);
        std::memcpy(flow.destination.data(), ::nfct_get_attr(ct, ATTR_IPV6_DST), 16);
    } else {
        return NFCT_CB_CONTINUE;
    }
    flow.protocol = ::nfct_get_attr_u8(ct, ATTR_L4PROTO);
    if (::nfct_attr_is_set(ct, ATTR_PORT_DST) > 0 &&
        (flow.protocol == IPPROTO_TCP || flow.protocol == IPPROTO_UDP || flow.protocol == IPPROTO_SCTP ||
         flow.protocol == IPPROTO_UDPLITE || flow.protocol == IPPROTO_DCCP))
        flow.destinationPort = ntohs(::nfct_get_attr_u16(ct, ATTR_PORT_DST));
    flow.destinationIsLocal = dump->local.count(flow.destination) > 0;
    if (!(*dump->admits)(flow)) {
        if (auto* copy = ::nfct_clone(ct)) dump->refused.push_back(copy);
    }
    return NFCT_CB_CONTINUE;
}


// How many entries the kernel tracks in this thread's network namespace; none when that
// cannot be read (no conntrack, or /proc not there).
std::optional<std::size_t> trackedCount() {
    int fd = ::open("/proc/sys/net/netfilter/nf_conntrack_count", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[32] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long count = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) return std::nullopt;
    return static_cast<std::size_t>(count);
}
} // namespace

ConntrackFlows::Result ConntrackFlows::endRefused(const Admits& admits) {
    Result result;
    // A dump walks the kernel's whole hash table, which all namespaces share (its cost
    // grows with the machine's table size, not with this namespace's entries): a
    // namespace that tracks nothing has nothing to end. The count includes entries not
    // yet confirmed, and the rules are already in force, so a flow counted later was
    // judged by them.
    if (trackedCount() == std::size_t{0}) {
        result.success = true;
        return result;
    }
    std::unique_ptr<nfct_handle, int (*)(nfct_handle*)> handle(::nfct_open(CONNTRACK, 0), ::nfct_close);
    if (!handle) {
        result.error = std::string("cannot open the conntrack interface: ") + std::strerror(errno);
        return result;
    }
    Dump dump;
    dump.admits = &admits;
    dump.local = localAddresses();
    ::nfct_callback_register(handle.get(), NFCT_T_ALL, collect, &dump);
    std::uint32_t family = AF_UNSPEC;
    int rc = ::nfct_query(handle.get(), NFCT_Q_DUMP, &family);
    int dumpError = errno;
    ::nfct_callback_unregister(handle.get());
    result.seen = dump.seen;
    result.success = rc == 0 || dump.full;
    if (!result.success) result.error = std::string("cannot read the conntrack table: ") + std::strerror(dumpError);
    // Whatever was read is ended even when the dump stopped early; a second pass on the
    // next change reads the rest.
    for (auto* ct : dump.refused) {
        if (::nfct_query(handle.get(), NFCT_Q_DESTROY, ct) == 0 || errno == ENOENT) {
            ++result.ended;
        } else if (result.success) {
            result.success = false;
            result.error = std::string("cannot end a tracked flow: ") + std::strerror(errno);
        }
        ::nfct_destroy(ct);
    }
    if (dump.full) {
        result.success = false;
        result.error = "the conntrack table holds more than " + std::to_string(maximumEntries) + " entries";
    }
    return result;
}

} // namespace alwayson
