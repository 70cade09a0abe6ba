#include "AlwaysOnVPNHelper/ConntrackFlows.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace alwayson {

namespace {
using Address = std::array<unsigned char, 16>;
using Handle = std::unique_ptr<nfct_handle, int (*)(nfct_handle*)>;
using Entry = std::unique_ptr<nf_conntrack, void (*)(nf_conntrack*)>;

// Most flows followed between passes; a namespace tracking more has its table read on
// every pass instead of being copied here.
constexpr std::size_t mostFollowed = 1 << 16;
// The event socket's queue between two looks; what does not fit is lost, and the next
// pass reads the table again.
constexpr int eventQueueBytes = 4 << 20;
// Events come in bursts (a page opening many connections): after taking them in, the
// thread waits this long before it looks again, so a busy machine wakes it at most this
// often and an idle one never.
constexpr std::chrono::seconds quietBetweenLooks{1};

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

// The original direction as the rules see it; none for families other than IPv4 and IPv6.
std::optional<FirewallPlan::Flow> flowOf(const nf_conntrack* ct, const std::set<Address>& local) {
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
        return std::nullopt;
    }
    flow.protocol = ::nfct_get_attr_u8(ct, ATTR_L4PROTO);
    if (::nfct_attr_is_set(ct, ATTR_PORT_DST) > 0 &&
        (flow.protocol == IPPROTO_TCP || flow.protocol == IPPROTO_UDP || flow.protocol == IPPROTO_SCTP ||
         flow.protocol == IPPROTO_UDPLITE || flow.protocol == IPPROTO_DCCP))
        flow.destinationPort = ntohs(::nfct_get_attr_u16(ct, ATTR_PORT_DST));
    flow.destinationIsLocal = local.count(flow.destination) > 0;
    return flow;
}

// What tells one live entry from the others: the original direction's tuple and zone.
// Empty for families other than IPv4 and IPv6.
std::string tupleKey(const nf_conntrack* ct) {
    auto family = ::nfct_get_attr_u8(ct, ATTR_L3PROTO);
    if (family != AF_INET && family != AF_INET6) return {};
    std::string key;
    auto add = [&key](const void* bytes, std::size_t size) {
        if (bytes) key.append(static_cast<const char*>(bytes), size);
        else key.append(size, '\0');
    };
    key.push_back(static_cast<char>(family));
    key.push_back(static_cast<char>(::nfct_get_attr_u8(ct, ATTR_L4PROTO)));
    const std::size_t length = family == AF_INET ? 4 : 16;
    add(::nfct_get_attr(ct, family == AF_INET ? ATTR_IPV4_SRC : ATTR_IPV6_SRC), length);
    add(::nfct_get_attr(ct, family == AF_INET ? ATTR_IPV4_DST : ATTR_IPV6_DST), length);
    for (auto attribute : {ATTR_PORT_SRC, ATTR_PORT_DST, ATTR_ICMP_ID, ATTR_ZONE, ATTR_ORIG_ZONE}) {
        std::uint16_t value = ::nfct_attr_is_set(ct, attribute) > 0 ? ::nfct_get_attr_u16(ct, attribute) : 0;
        add(&value, sizeof value);
    }
    for (auto attribute : {ATTR_ICMP_TYPE, ATTR_ICMP_CODE}) {
        std::uint8_t value = ::nfct_attr_is_set(ct, attribute) > 0 ? ::nfct_get_attr_u8(ct, attribute) : 0;
        add(&value, sizeof value);
    }
    return key;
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

// With events switched off (0), entries made from then on are never told: only reading
// the table finds them. 1 and 2 (the default: while anyone listens) both tell.
bool eventsSwitchedOff() {
    int fd = ::open("/proc/sys/net/netfilter/nf_conntrack_events", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    return n != 1 || c == '0';
}

// The flows of this namespace as the events told them.
struct FlowTable {
    std::unordered_map<std::string, Entry> flows;
    std::size_t events = 0;
    bool lost = false;  // an event did not reach the table
};

int follow(enum nf_conntrack_msg_type type, struct nf_conntrack* ct, void* data) {
    auto* table = static_cast<FlowTable*>(data);
    // Events keep coming while they are read: one pass takes a bounded number.
    if (++table->events > ConntrackFlows::maximumEntries) {
        table->lost = true;
        return NFCT_CB_STOP;
    }
    auto key = tupleKey(ct);
    if (key.empty()) return NFCT_CB_CONTINUE;
    if (type == NFCT_T_DESTROY) {
        table->flows.erase(key);
    } else if (type == NFCT_T_NEW) {
        if (table->flows.size() >= mostFollowed) {
            table->lost = true;
            return NFCT_CB_CONTINUE;
        }
        Entry copy(::nfct_clone(ct), ::nfct_destroy);
        if (!copy) table->lost = true;
        else table->flows.insert_or_assign(std::move(key), std::move(copy));
    }
    return NFCT_CB_CONTINUE;
}

struct Dump {
    const ConntrackFlows::Admits* admits = nullptr;
    const std::set<Address>* local = nullptr;
    std::vector<Entry> refused;
    std::unordered_map<std::string, Entry> admitted;  // while it stays under mostFollowed
    bool keepAdmitted = true;
    std::size_t seen = 0;
    bool full = false;
};

int collect(enum nf_conntrack_msg_type, struct nf_conntrack* ct, void* data) {
    auto* dump = static_cast<Dump*>(data);
    if (++dump->seen > ConntrackFlows::maximumEntries) {
        dump->full = true;
        return NFCT_CB_STOP;
    }
    auto flow = flowOf(ct, *dump->local);
    if (!flow) return NFCT_CB_CONTINUE;
    const bool admitted = (*dump->admits)(*flow);
    if (admitted && !dump->keepAdmitted) return NFCT_CB_CONTINUE;
    Entry copy(::nfct_clone(ct), ::nfct_destroy);
    if (!copy) {
        dump->keepAdmitted = false;
        return NFCT_CB_CONTINUE;
    }
    if (!admitted) {
        dump->refused.push_back(std::move(copy));
    } else if (dump->admitted.size() < mostFollowed) {
        dump->admitted.insert_or_assign(tupleKey(ct), std::move(copy));
    } else {
        dump->keepAdmitted = false;
        dump->admitted.clear();
    }
    return NFCT_CB_CONTINUE;
}
} // namespace

struct ConntrackFlows::Followed {
    std::mutex mutex;
    Handle events{nullptr, ::nfct_close};
    // Queries (reads, removals) go through one socket kept open: closing a netfilter
    // netlink socket makes nftables finish destroying the table a transaction just
    // replaced before the close returns, tens of milliseconds right after an update.
    Handle queries{nullptr, ::nfct_close};
    FlowTable table;
    // The table holds every entry of the namespace, apart from events still queued.
    bool complete = false;
    std::thread taker;
    int stop = -1;  // an eventfd that ends the thread's wait
    bool stopping = false;
    std::condition_variable stopped;

    // Subscribes to the namespace's new and destroy events; false when it cannot.
    bool listen() {
        if (events) return true;
        events.reset(::nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_NEW | NF_NETLINK_CONNTRACK_DESTROY));
        if (!events) return false;
        int fd = ::nfct_fd(events.get());
        int size = eventQueueBytes;
        // Forced past rmem_max as root; the default queue otherwise.
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            events.reset();
            return false;
        }
        ::nfct_callback_register(events.get(), static_cast<nf_conntrack_msg_type>(NFCT_T_NEW | NFCT_T_DESTROY), follow,
                                 &table);
        complete = false;
        stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop >= 0) taker = std::thread([this] { takeEvents(); });
        return true;
    }

    ~Followed() {
        if (taker.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(stop, &one, sizeof one);
            stopped.notify_all();
            taker.join();
        }
        if (stop >= 0) ::close(stop);
    }

    // Keeps the copy current between passes, and the socket's queue short.
    void takeEvents() {
        pollfd fds[2] = {{::nfct_fd(events.get()), POLLIN, 0}, {stop, POLLIN, 0}};
        std::unique_lock lock(mutex);
        while (!stopping) {
            lock.unlock();
            int ready = ::poll(fds, 2, -1);
            lock.lock();
            if (stopping) break;
            if (ready < 0 && errno != EINTR) {
                // Left to the passes, which still take in what is queued.
                complete = false;
                break;
            }
            catchUp();
            stopped.wait_for(lock, quietBetweenLooks, [this] { return stopping; });
        }
    }

    // Applies what is queued; the table stops being complete when anything was lost.
    void catchUp() {
        table.events = 0;
        table.lost = false;
        // Returns -1 once the queue is empty (EAGAIN), on a lost event (ENOBUFS, after
        // which the queue goes on) or on an error.
        for (int round = 0; round < 64; ++round) {
            if (::nfct_catch(events.get()) >= 0) break;  // stopped by the bound
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            table.lost = true;
            if (errno != ENOBUFS && errno != EINTR) break;
        }
        if (table.lost) complete = false;
    }
};

ConntrackFlows::ConntrackFlows() : followed_(std::make_unique<Followed>()) {}
ConntrackFlows::~ConntrackFlows() = default;

ConntrackFlows::Result ConntrackFlows::endRefused(const Admits& admits) {
    auto& followed = *followed_;
    std::lock_guard lock(followed.mutex);
    Result result;
    // Listening first: whatever is made after the table is read below is told.
    if (followed.listen()) followed.catchUp();
    // The count includes entries not yet confirmed, and the rules are already in force,
    // so a flow counted later was judged by them.
    const auto tracked = trackedCount();
    if (tracked == std::size_t{0}) {
        // Whatever the copy still holds is gone.
        followed.table.flows.clear();
        followed.complete = followed.events != nullptr && !eventsSwitchedOff();
        result.success = true;
        return result;
    }
    // Entries made before the events were heard, or while they were off, never tell of
    // their end: the copy then holds more than the namespace and is read again.
    const bool trusted = followed.complete && followed.events && !eventsSwitchedOff() &&
                         tracked && *tracked == followed.table.flows.size();
    const auto local = localAddresses();
    if (!followed.queries) followed.queries.reset(::nfct_open(CONNTRACK, 0));
    auto* handle = followed.queries.get();
    if (!handle) {
        result.error = std::string("cannot open the conntrack interface: ") + std::strerror(errno);
        return result;
    }

    std::vector<Entry> refused;
    bool full = false;
    if (trusted) {
        for (auto i = followed.table.flows.begin(); i != followed.table.flows.end();) {
            ++result.seen;
            auto flow = flowOf(i->second.get(), local);
            if (flow && !admits(*flow)) {
                refused.push_back(std::move(i->second));
                i = followed.table.flows.erase(i);
            } else {
                ++i;
            }
        }
        result.success = true;
    } else {
        result.readTable = true;
        Dump dump;
        dump.admits = &admits;
        dump.local = &local;
        ::nfct_callback_register(handle, NFCT_T_ALL, collect, &dump);
        std::uint32_t family = AF_UNSPEC;
        int rc = ::nfct_query(handle, NFCT_Q_DUMP, &family);
        int dumpError = errno;
        ::nfct_callback_unregister(handle);
        result.seen = dump.seen;
        result.success = rc == 0 || dump.full;
        if (!result.success) result.error = std::string("cannot read the conntrack table: ") + std::strerror(dumpError);
        refused = std::move(dump.refused);
        // A read that stopped early leaves its rest on the socket: the next query gets a
        // fresh one.
        const bool leftOver = rc != 0;
        // Events queued while the table was read are applied on top at the next pass:
        // a new one adds what the read may have passed by, a destroy removes what it saw.
        followed.complete = rc == 0 && !dump.full && dump.keepAdmitted && followed.events != nullptr;
        if (followed.complete) followed.table.flows = std::move(dump.admitted);
        else followed.table.flows.clear();
        full = dump.full;
        if (leftOver) {
            followed.queries.reset(::nfct_open(CONNTRACK, 0));
            handle = followed.queries.get();
        }
    }
    // Whatever was read is ended even when the read stopped early; a second pass on the
    // next change reads the rest.
    for (auto& ct : refused) {
        if (handle && (::nfct_query(handle, NFCT_Q_DESTROY, ct.get()) == 0 || errno == ENOENT)) {
            ++result.ended;
            continue;
        }
        // Still tracked, which the copy no longer says: the table is read next time.
        followed.complete = false;
        if (result.success) {
            result.success = false;
            result.error = std::string("cannot end a tracked flow: ") + std::strerror(handle ? errno : ENOTCONN);
        }
    }
    if (full) {
        result.success = false;
        result.error = "the conntrack table holds more than " + std::to_string(maximumEntries) + " entries";
    }
    return result;
}

} // namespace alwayson
