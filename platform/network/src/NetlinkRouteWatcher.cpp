/*
 * Tells a handler that links, addresses, routes or routing rules changed, and separately answers
 * which interface carries the default route. The watch is a netlink socket subscribed to kernel
 * groups and read by one thread, which calls the handler once for a drained batch without saying
 * what changed. An eventfd polled beside the socket lets a stop break the endless wait. The route
 * question uses a short-lived socket of its own, so it needs no running watch.
 */
#include "platform/network/NetlinkRouteWatcher.h"

#include "platform/base/SignalStack.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

// Destinations that only a default (or split default) route covers. A route lookup
// for them sends no packet.
constexpr const char* globalIPv4 = "1.1.1.1";
constexpr const char* globalIPv6 = "2606:4700:4700::1111";

// Asks the kernel which route it would take to one address and returns the name of its outgoing
// interface. The result is empty on a failed request, no answer within a second, or no usable
// route.
std::string lookup(int family, const char* destination) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return "";
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    const int length = family == AF_INET ? 4 : 16;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    request.route.rtm_dst_len = static_cast<unsigned char>(length * 8);
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    ::inet_pton(family, destination, RTA_DATA(attribute));
    // The length grows by the destination attribute: 28 bytes of header and rtmsg become 36 for
    // IPv4 (4 + 4 more) and 48 for IPv6 (4 + 16 more).
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);

    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::string name;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
        alignas(nlmsghdr) char buffer[8192];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n));
                 h = NLMSG_NEXT(h, n)) {
                // An unreachable destination can come back as an error message instead of a route;
                // skipping it leaves the name empty.
                if (h->nlmsg_type != RTM_NEWROUTE) continue;
                auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
                // Unreachable, prohibit and blackhole routes lead nowhere.
                if (route->rtm_type != RTN_UNICAST) continue;
                int size = static_cast<int>(RTM_PAYLOAD(h));
                for (auto* a = RTM_RTA(route); RTA_OK(a, size); a = RTA_NEXT(a, size)) {
                    if (a->rta_type != RTA_OIF) continue;
                    char ifname[IF_NAMESIZE] = {};
                    if (::if_indextoname(*static_cast<int*>(RTA_DATA(a)), ifname)) name = ifname;
                }
            }
        }
    }
    ::close(fd);
    return name;
}

} // namespace

// IPv4 wins when both families have a default route; IPv6 is asked only when the first lookup gave
// no name.
std::string NetlinkRouteWatcher::defaultRouteInterface() {
    auto name = lookup(AF_INET, globalIPv4);
    if (name.empty()) name = lookup(AF_INET6, globalIPv6);
    return name;
}

NetlinkRouteWatcher::~NetlinkRouteWatcher() { stop(); }

// Sets up everything the loop reads before its thread begins. If the socket or the bind fails it
// throws and no thread is started.
void NetlinkRouteWatcher::start(Handler handler) {
    handler_ = std::move(handler);
    socket_ = factory_();
    if (socket_ < 0) throw std::system_error(errno, std::generic_category(), "netlink socket");
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // close() may overwrite errno, so the bind error is kept first for the exception.
        int e = errno;
        ::close(socket_);
        socket_ = -1;
        throw std::system_error(e, std::generic_category(), "netlink bind");
    }
    // The rule groups are joined by number after the bind. The results are ignored, so a refused
    // join still leaves link, address and route changes watched.
    for (int group : {RTNLGRP_IPV4_RULE, RTNLGRP_IPV6_RULE})
        ::setsockopt(socket_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    thread_ = platform::SignalStack::thread([this] { loop(); });
}

// Does nothing when no thread runs, so the destructor may call it again. It joins the loop's
// thread, and so must not be called from the handler.
void NetlinkRouteWatcher::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
    // The descriptors are closed only after the join; otherwise the loop could poll a number
    // already reused for something else.
    thread_.join();
    ::close(socket_);
    ::close(wake_);
    socket_ = wake_ = -1;
}

// Sleeps without a timeout until the kernel or stop() wakes it.
void NetlinkRouteWatcher::loop() {
    alignas(nlmsghdr) char buffer[16384];
    while (!stopping_) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ++wakes_;
        if (stopping_) return;
        // An overrun of the receive queue shows as POLLERR, so it must count as readable too.
        if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
        bool any = false;
        // Drain the batch; an overrun (ENOBUFS) also means "something changed".
        for (;;) {
            // The socket is non-blocking, so an emptied queue ends the drain with EAGAIN. On a
            // blocking one this would hang and the handler would not be reached.
            ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n > 0 || (n < 0 && errno == ENOBUFS)) {
                any = true;
                continue;
            }
            break;
        }
        if (any && handler_) handler_();
    }
}

} // namespace platform
