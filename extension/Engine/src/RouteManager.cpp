/*
 * Carries out a RoutePlan in the kernel over one rtnetlink socket and takes it back later. apply()
 * runs the steps in order and stacks the undoable ones in undo_; restore() pops that stack, so
 * removal goes in reverse. Requests that change the network report through finish(), which prefers
 * the errno left in kernelErrno_ by the socket's error callback to libnl's own code. That field is
 * shared by successive requests and must be zeroed before each.
 */
#include "FerrowaveEngine/RouteManager.h"

#include "FerrowaveEngine/EngineError.h"

#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/route/rule.h>
#include <netlink/socket.h>

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ferrowave::engine {

namespace {

// Adapts libnl's release functions to unique_ptr. The "put" functions drop one reference, so an
// object that libnl also holds elsewhere outlives the wrapper.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const {
        if (object) {
            Free(object);
        }
    }
};
using Address = std::unique_ptr<nl_addr, Deleter<nl_addr, nl_addr_put>>;
using Link = std::unique_ptr<rtnl_link, Deleter<rtnl_link, rtnl_link_put>>;
using InterfaceAddress = std::unique_ptr<rtnl_addr, Deleter<rtnl_addr, rtnl_addr_put>>;
using Route = std::unique_ptr<rtnl_route, Deleter<rtnl_route, rtnl_route_put>>;
using Rule = std::unique_ptr<rtnl_rule, Deleter<rtnl_rule, rtnl_rule_put>>;
using Cache = std::unique_ptr<nl_cache, Deleter<nl_cache, nl_cache_free>>;

int familyOf(IpAddress::Family family) { return family == IpAddress::Family::v4 ? AF_INET : AF_INET6; }

Address toAddress(const IpAddress& address, int prefixLength) {
    Address result(nl_addr_build(familyOf(address.family()), address.bytes().data(), address.isV4() ? 4u : 16u));
    if (!result) {
        throw std::bad_alloc();
    }
    nl_addr_set_prefixlen(result.get(), prefixLength);
    return result;
}

// Records the kernel's errno of a refused request; libnl keeps only a coarser code.
int recordKernelError(sockaddr_nl*, nlmsgerr* error, void* slot) {
    *static_cast<int*>(slot) = -error->error;
    // NL_STOP makes libnl end the receive with its own negative code, so the caller still sees a
    // failure.
    return NL_STOP;
}

bool alreadyGone(int error) {
    // The interface, its addresses and its routes vanish with wireguard-go.
    return error == ENODEV || error == ESRCH || error == EADDRNOTAVAIL || error == ENOENT;
}

} // namespace

RouteManager::RouteManager() {
    socket_ = nl_socket_alloc();
    if (!socket_) {
        throw std::bad_alloc();
    }
    // The socket keeps a pointer to this object's kernelErrno_, so the object must stay at the
    // same address while the socket lives.
    nl_socket_modify_err_cb(socket_, NL_CB_CUSTOM, recordKernelError, &kernelErrno_);
    if (const int error = nl_connect(socket_, NETLINK_ROUTE); error < 0) {
        // The destructor does not run when a constructor throws, so the socket is freed here.
        nl_socket_free(socket_);
        throw EngineError(EngineErrorCode::networkSetupFailed,
                          std::string("cannot open an rtnetlink socket: ") + nl_geterror(error));
    }
}

RouteManager::~RouteManager() {
    // Must come before the socket is freed, since undoing the steps sends requests on it.
    restore();
    nl_socket_free(socket_);
}

// Turns a libnl result into an Outcome. When the kernel refused the request, its errno and text
// are used; otherwise the failure arose in libnl and its code is mapped.
RouteManager::Outcome RouteManager::finish(int libnlResult) {
    Outcome outcome;
    if (libnlResult >= 0) {
        return outcome;
    }
    if (kernelErrno_ != 0) {
        outcome.error = kernelErrno_;
        outcome.text = std::strerror(kernelErrno_);
    } else {
        // A missing object becomes ENODEV, which restore() accepts as already gone; other libnl
        // failures become EIO and get reported.
        outcome.error = libnlResult == -NLE_NODEV || libnlResult == -NLE_OBJ_NOTFOUND ? ENODEV : EIO;
        outcome.text = nl_geterror(libnlResult);
    }
    return outcome;
}

// Asks the kernel which way it would send to this address with the tables as they stand now, so a
// tunnel already up can be the answer. Only the first next hop is read, and nullopt covers every
// failure.
std::optional<RoutePlan::EndpointRoute> RouteManager::currentRoute(const IpAddress& address) const {
    auto destination = toAddress(address, address.bitLength());
    rtnl_route* found = nullptr;
    if (rtnl_route_lookup(socket_, destination.get(), &found) < 0 || !found) {
        return std::nullopt;
    }
    Route route(found);
    if (rtnl_route_get_nnexthops(route.get()) < 1) {
        return std::nullopt;
    }
    auto* hop = rtnl_route_nexthop_n(route.get(), 0);
    char name[IF_NAMESIZE] = {};
    if (!hop || !::if_indextoname(static_cast<unsigned>(rtnl_route_nh_get_ifindex(hop)), name)) {
        return std::nullopt;
    }
    RoutePlan::EndpointRoute result;
    result.device = name;
    // A directly connected destination has no gateway; via then stays empty and the device alone
    // describes the route.
    if (auto* gateway = rtnl_route_nh_get_gateway(hop); gateway && nl_addr_get_len(gateway) > 0) {
        char text[64] = {};
        nl_addr2str(gateway, text, sizeof text);
        result.via = IpAddress::parse(text);
    }
    return result;
}

// Performs one step, or removes what it added when undo is set. The two link cases ignore undo.
RouteManager::Outcome RouteManager::run(const RoutePlan::Step& step, bool undo) {
    using Kind = RoutePlan::Step::Kind;
    kernelErrno_ = 0;
    const unsigned index = step.device.empty() ? 0 : ::if_nametoindex(step.device.c_str());
    // Rules and unreachable routes name no device and go on with index 0. For a named device that
    // has vanished, the ENODEV fails apply() but counts as already gone in restore().
    if (!step.device.empty() && index == 0) {
        return {ENODEV, "Cannot find device \"" + step.device + "\""};
    }
    switch (step.kind) {
    case Kind::linkMtu:
    case Kind::linkUp: {
        rtnl_link* current = nullptr;
        if (const int error = rtnl_link_get_kernel(socket_, static_cast<int>(index), nullptr, &current); error < 0) {
            return finish(error);
        }
        Link link(current);
        // Holds just the attribute to change, so the link's other settings are left alone.
        Link change(rtnl_link_alloc());
        if (step.kind == Kind::linkMtu) {
            rtnl_link_set_mtu(change.get(), static_cast<unsigned>(step.mtu));
        } else {
            rtnl_link_set_flags(change.get(), IFF_UP);
        }
        return finish(rtnl_link_change(socket_, link.get(), change.get(), 0));
    }
    case Kind::address: {
        InterfaceAddress address(rtnl_addr_alloc());
        rtnl_addr_set_ifindex(address.get(), static_cast<int>(index));
        auto local = toAddress(step.network.address(), step.network.prefixLength());
        // Also takes over the prefix length stored in local.
        rtnl_addr_set_local(address.get(), local.get());
        // NLM_F_EXCL makes an existing address an error rather than a success, so a later undo
        // does not remove one that somebody else added. Routes and rules below follow the same
        // rule.
        return finish(undo ? rtnl_addr_delete(socket_, address.get(), 0)
                           : rtnl_addr_add(socket_, address.get(), NLM_F_EXCL));
    }
    case Kind::route: {
        Route route(rtnl_route_alloc());
        rtnl_route_set_family(route.get(), static_cast<uint8_t>(familyOf(step.family)));
        rtnl_route_set_table(route.get(), step.table);
        rtnl_route_set_protocol(route.get(), RTPROT_BOOT);
        auto destination = toAddress(step.network.address(), step.network.prefixLength());
        rtnl_route_set_dst(route.get(), destination.get());
        // An unreachable route has no next hop, so it is finished before one is built.
        if (step.unreachable) {
            rtnl_route_set_type(route.get(), RTN_UNREACHABLE);
            rtnl_route_set_scope(route.get(), RT_SCOPE_UNIVERSE);
            return finish(undo ? rtnl_route_delete(socket_, route.get(), 0)
                               : rtnl_route_add(socket_, route.get(), NLM_F_EXCL));
        }
        auto* hop = rtnl_route_nh_alloc();
        rtnl_route_nh_set_ifindex(hop, static_cast<int>(index));
        if (step.via) {
            auto gateway = toAddress(*step.via, step.via->bitLength());
            rtnl_route_nh_set_gateway(hop, gateway.get());
        }
        rtnl_route_add_nexthop(route.get(), hop); // the route owns the hop now
        return finish(undo ? rtnl_route_delete(socket_, route.get(), 0)
                           : rtnl_route_add(socket_, route.get(), NLM_F_EXCL));
    }
    case Kind::rule: {
        Rule rule(rtnl_rule_alloc());
        rtnl_rule_set_family(rule.get(), familyOf(step.family));
        rtnl_rule_set_prio(rule.get(), step.priority);
        rtnl_rule_set_table(rule.get(), step.table);
        rtnl_rule_set_action(rule.get(), FR_ACT_TO_TBL);
        if (step.fwmarkNot || step.fwmark) {
            rtnl_rule_set_mark(rule.get(), step.fwmarkNot ? *step.fwmarkNot : *step.fwmark);
        }
        nl_msg* message = nullptr;
        const int built = undo ? rtnl_rule_build_delete_request(rule.get(), 0, &message)
                               : rtnl_rule_build_add_request(rule.get(), NLM_F_EXCL, &message);
        if (built < 0) {
            return finish(built);
        }
        // libnl-route has no setter for these three; they go onto the request it built.
        if (step.fwmarkNot) {
            // The flag inverts the match on the mark set above, so the rule catches packets that
            // do not carry it.
            static_cast<fib_rule_hdr*>(nlmsg_data(nlmsg_hdr(message)))->flags |= FIB_RULE_INVERT;
        }
        const fib_rule_uid_range range{step.uid.value_or(0), step.uid.value_or(0)};
        // The optional is tested, not its value, because uid 0 is a valid owner. Until
        // nl_send_sync() takes the message, each failure path has to free it.
        if (step.uid && nla_put(message, FRA_UID_RANGE, sizeof range, &range) < 0) {
            nlmsg_free(message);
            return finish(-NLE_NOMEM);
        }
        // A value of 0 discards results with prefix length 0: the main table's default route is
        // passed over while its narrower local routes still apply.
        if (step.suppressPrefixLength &&
            nla_put_u32(message, FRA_SUPPRESS_PREFIXLEN, static_cast<uint32_t>(*step.suppressPrefixLength)) < 0) {
            nlmsg_free(message);
            return finish(-NLE_NOMEM);
        }
        return finish(nl_send_sync(socket_, message)); // frees the message
    }
    }
    return {EINVAL, "unknown step"};
}

// Removes a leftover by family and value: a rule by its priority, or the routes of one table. An
// empty table counts as success.
RouteManager::Outcome RouteManager::clear(const RoutePlan::Leftover& leftover) {
    kernelErrno_ = 0;
    const int family = familyOf(leftover.family);
    if (leftover.kind == RoutePlan::Leftover::Kind::rulesAtPriority) {
        Rule rule(rtnl_rule_alloc());
        rtnl_rule_set_family(rule.get(), family);
        rtnl_rule_set_prio(rule.get(), leftover.value);
        return finish(rtnl_rule_delete(socket_, rule.get(), 0));
    }
    nl_cache* all = nullptr;
    if (const int error = rtnl_route_alloc_cache(socket_, family, 0, &all); error < 0) {
        return finish(error);
    }
    Cache routes(all);
    Outcome outcome;
    // The cache is a snapshot covering several tables, hence the filter; deleting in the kernel
    // does not disturb the iteration.
    for (auto* object = nl_cache_get_first(routes.get()); object; object = nl_cache_get_next(object)) {
        auto* route = reinterpret_cast<rtnl_route*>(object);
        if (rtnl_route_get_table(route) != leftover.value) {
            continue;
        }
        kernelErrno_ = 0;
        // The first failure is kept for the result, but the remaining routes are still tried.
        if (auto deleted = finish(rtnl_route_delete(socket_, route, 0)); !deleted.ok() && outcome.ok()) {
            outcome = deleted;
        }
    }
    return outcome;
}

// Belongs before apply(): the priorities and the table cleared here are the ones the plan's own
// steps fill.
void RouteManager::clearLeftovers(const RoutePlan& plan) {
    for (const auto& leftover : plan.leftovers()) {
        clear(leftover); // nothing there is the usual case
    }
}

void RouteManager::apply(const RoutePlan& plan) {
    for (const auto& step : plan.steps()) {
        const auto outcome = run(step, false);
        if (!outcome.ok()) {
            // Rolls back everything still in undo_; the failed step was not recorded. The outcome
            // holds its own text, so these further requests do not alter the message below.
            restore();
            throw EngineError(EngineErrorCode::networkSetupFailed,
                              "\"" + step.text() + "\" failed: " + outcome.text);
        }
        if (step.undoable()) {
            undo_.push_back(step);
        }
    }
}

// Undoes the recorded steps, last first: after address, route and rule, the rule goes first and
// the address last. Failures are collected rather than stopping the loop.
std::vector<std::string> RouteManager::restore() {
    std::vector<std::string> failures;
    while (!undo_.empty()) {
        const auto step = std::move(undo_.back());
        // Removed before the attempt, so a step that fails to undo is not tried again by a later
        // call.
        undo_.pop_back();
        const auto outcome = run(step, true);
        if (!outcome.ok() && !alreadyGone(outcome.error)) {
            failures.push_back("\"" + step.undoText() + "\" failed: " + outcome.text);
        }
    }
    return failures;
}

} // namespace ferrowave::engine
