#include "AlwaysOnVPNHelper/ConntrackFlows.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/NftLibrary.h"

#include "testsupport/NetworkNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace alwayson;

namespace {

// Runs `body` on a thread of its own inside the namespace; the test's threads stay where
// they are.
void inNamespace(const testsupport::NetworkNamespace& ns, const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter the namespace");
            ::close(fd);
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

// The calling thread's namespace's conntrack events: '0' off, '2' on while a program listens.
bool setConntrackEvents(char value) {
    int fd = ::open("/proc/sys/net/netfilter/nf_conntrack_events", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, &value, 1) == 1;
    return ::close(fd) == 0 && written;
}

// One UDP datagram to the address's port 4500: the kernel tracks the flow once the
// output chain lets it out.
bool sendTo(const std::string& address) {
    const bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_storage to{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(4500);
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(4500);
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    bool sent = ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), length) == 1;
    ::close(fd);
    return sent;
}

struct Match {
    std::array<unsigned char, 16> destination{};
    bool v6 = false;
    bool end = false;
    int found = 0;
};

int matchFlow(enum nf_conntrack_msg_type, struct nf_conntrack* ct, void* data) {
    auto* match = static_cast<Match*>(data);
    const bool v6 = ::nfct_get_attr_u8(ct, ATTR_L3PROTO) == AF_INET6;
    if (v6 != match->v6) return NFCT_CB_CONTINUE;
    const void* to = ::nfct_get_attr(ct, v6 ? ATTR_IPV6_DST : ATTR_IPV4_DST);
    if (to && std::memcmp(to, match->destination.data(), v6 ? 16 : 4) == 0) ++match->found;
    return NFCT_CB_CONTINUE;
}

// How many flows to the address the kernel tracks; with `end`, they are ended first, by
// hand, as another program would.
int flowsTo(const std::string& address, bool end = false) {
    Match match;
    match.v6 = address.find(':') != std::string::npos;
    ::inet_pton(match.v6 ? AF_INET6 : AF_INET, address.c_str(), match.destination.data());
    std::unique_ptr<nfct_handle, int (*)(nfct_handle*)> handle(::nfct_open(CONNTRACK, 0), ::nfct_close);
    if (!handle) throw std::runtime_error("cannot open the conntrack interface");
    if (end) {
        // The datagrams' source ports are not known here: the flows are found by address.
        struct Found {
            Match* match;
            std::vector<nf_conntrack*> flows;
        } found{&match, {}};
        ::nfct_callback_register(
            handle.get(), NFCT_T_ALL,
            [](enum nf_conntrack_msg_type type, struct nf_conntrack* ct, void* data) {
                auto* f = static_cast<Found*>(data);
                int before = f->match->found;
                matchFlow(type, ct, f->match);
                if (f->match->found > before) f->flows.push_back(::nfct_clone(ct));
                return static_cast<int>(NFCT_CB_CONTINUE);
            },
            &found);
        std::uint32_t family = AF_UNSPEC;
        ::nfct_query(handle.get(), NFCT_Q_DUMP, &family);
        ::nfct_callback_unregister(handle.get());
        for (auto* ct : found.flows) {
            ::nfct_query(handle.get(), NFCT_Q_DESTROY, ct);
            ::nfct_destroy(ct);
        }
        match.found = 0;
    }
    ::nfct_callback_register(handle.get(), NFCT_T_ALL, matchFlow, &match);
    std::uint32_t family = AF_UNSPEC;
    if (::nfct_query(handle.get(), NFCT_Q_DUMP, &family) != 0) throw std::runtime_error("cannot read the conntrack table");
    return match.found;
}

} // namespace

// Real datagrams under the kill switch's rules, put in force through libnftables, in a
// namespace of the test's own: each pass ends exactly the flows its rules refuse, whether
// it judged the flows it followed through the kernel's events or read the table again
// because the events could not have told it everything.
TEST(ConntrackFlowsTest, EachPassEndsTheFlowsItsRulesRefuseAndOnlyThose) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a network namespace, nftables, conntrack)";
    testsupport::NetworkNamespace ns("aonct");
    // A veth pair whose far end has no address, the gateway a fixed neighbour that is not
    // there: the datagrams leave at once (none waits for a neighbour, holding on to its
    // flow after the flow ends) and nothing answers.
    const auto link = ns.linkName("cta"), peer = ns.linkName("ctb");
    ns.ip({"link", "add", link, "type", "veth", "peer", "name", peer});
    for (const auto& l : {link, peer}) {
        ns.ip({"link", "set", l, "addrgenmode", "none"});
        ns.ip({"link", "set", l, "up"});
    }
    ns.ip({"address", "add", "100.64.0.2/24", "dev", link});
    ns.ip({"-6", "address", "add", "2001:db8:1::2/64", "dev", link, "nodad"});
    ns.ip({"neighbour", "add", "100.64.0.1", "lladdr", "02:00:00:00:00:01", "dev", link, "nud", "permanent"});
    ns.ip({"-6", "neighbour", "add", "2001:db8:1::1", "lladdr", "02:00:00:00:00:01", "dev", link, "nud", "permanent"});
    ns.ip({"route", "add", "default", "via", "100.64.0.1", "dev", link});
    ns.ip({"-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", link});

    const std::string a = "198.51.100.7", b = "203.0.113.9", c = "203.0.113.10", d = "203.0.113.11", e = "203.0.113.12",
                      v6 = "2001:db8::7";
    struct Step {
        std::string name;
        std::function<void()> before;  // what other programs do in the meantime
        std::vector<std::string> allowed;
        std::vector<std::string> send;  // after the rules are in force, before the pass
        std::vector<std::string> gone;
        std::vector<std::string> kept;
        std::size_t ended;
        bool readTable;
        // Its datagrams open flows while the namespace's conntrack events are off: the kernel
        // then keeps no event record for them and never tells their end. (With events on,
        // whether it does depends on whether any program on the machine listened when the
        // flow was made, which tests that run beside this one do.)
        bool untold = false;
    };
    const std::vector<Step> steps = {
        {"the first pass reads the table", {}, {a, b, v6}, {a, b, v6}, {}, {a, b, v6}, 0, true, true},
        {"removed addresses end only their flows", {}, {b}, {}, {a, v6}, {b}, 2, false},
        {"flows opened later are followed through their events", {}, {b, c, d, e}, {c, d, e}, {}, {b, c, d, e}, 0, false},
        {"a followed flow ends with its address", {}, {b, d, e}, {}, {c}, {b, d, e}, 1, false},
        {"a flow ended elsewhere is forgotten through its event", [&] { flowsTo(e, true); }, {b, d}, {}, {e}, {b, d}, 0,
         false},
        // Opened while the events were off: the kernel tells no end of it, and the count then
        // disagrees with the followed flows.
        {"an end nothing told makes the pass read the table", [&] { flowsTo(b, true); }, {d}, {}, {b}, {d}, 0, true},
        {"then it follows again", {}, {}, {}, {d}, {}, 1, false},
    };

    inNamespace(ns, [&] {
        NftLibrary nft;
        ConntrackFlows flows;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.before) step.before();
            auto plan = FirewallPlan::make(step.allowed, "tun0");
            ASSERT_TRUE(plan);
            auto applied = nft.run(plan->nftTransaction());
            ASSERT_TRUE(applied.success) << applied.output;
            if (step.untold) {
                ASSERT_TRUE(setConntrackEvents('0'));
            }
            for (const auto& address : step.send) ASSERT_TRUE(sendTo(address)) << address << ": " << std::strerror(errno);
            if (step.untold) {
                ASSERT_TRUE(setConntrackEvents('2'));
            }
            auto result = flows.endRefused([&](const FirewallPlan::Flow& flow) { return plan->admitsFlow(flow); });
            EXPECT_TRUE(result.success) << result.error;
            EXPECT_EQ(result.ended, step.ended);
            EXPECT_EQ(result.readTable, step.readTable);
            for (const auto& address : step.gone) EXPECT_EQ(flowsTo(address), 0) << address;
            for (const auto& address : step.kept) EXPECT_EQ(flowsTo(address), 1) << address;
        }
    });
}
