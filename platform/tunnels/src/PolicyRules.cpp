/*
 * Adds and removes policy routing rules by sending the kernel one rtnetlink message and waiting
 * for its acknowledgement. change() builds the request in a fixed buffer, with putAttribute()
 * appending the attributes, then takes a socket from openSocket(), sends, reads the answer and
 * closes the socket. Errors travel as negative errno out of openSocket() and as positive errno out
 * of change().
 */
#include "PolicyRules.h"

#include "platform/base/SignalStack.h"

#include <fcntl.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

struct Request {
    nlmsghdr header;
    fib_rule_hdr rule;
    char attributes[64];
};

// Appends at the aligned end of the message and moves nlmsg_len past it. From a 28-byte start, the
// table brings 36, the priority 44 and the uid range 56, so at most 28 of the 64 attribute bytes
// are used.
void putAttribute(Request& request, unsigned short type, const void* data, unsigned short length) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

} // namespace

int PolicyRules::add(const Rule& rule) const { return change(true, rule); }

int PolicyRules::remove(const Rule& rule) const { return change(false, rule); }

int PolicyRules::openSocket() const {
    if (!networkNamespace_) {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        return fd >= 0 ? fd : -errno;
    }
    // A socket belongs to the namespace it was made in: a thread of its own enters the
    // namespace, makes it and ends, and this thread stays where it is.
    int result = -ENOENT;
    const std::string path = "/run/netns/" + *networkNamespace_;
    auto maker = SignalStack::thread([&] {
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) {
            result = -errno;
            return;
        }
        if (::setns(ns, CLONE_NEWNET) != 0) {
            result = -errno;
        } else {
            const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            result = fd >= 0 ? fd : -errno;
        }
        ::close(ns);
    });
    // The lambda writes result and reads path by reference, so both must outlive it; joining also
    // makes result ready to read.
    maker.join();
    return result;
}

int PolicyRules::change(bool add, const Rule& rule) const {
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(fib_rule_hdr));
    request.header.nlmsg_type = add ? RTM_NEWRULE : RTM_DELRULE;
    // NLM_F_EXCL turns a duplicate into EEXIST; NLM_F_ACK asks for an answer on success too.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    request.header.nlmsg_seq = 1;
    request.rule.family = static_cast<unsigned char>(rule.family);
    request.rule.action = FR_ACT_TO_TBL;
    // The header has one byte for the table, so 1000 goes as RT_TABLE_UNSPEC here and in full in
    // FRA_TABLE.
    request.rule.table = static_cast<unsigned char>(rule.table < 256 ? rule.table : unsigned{RT_TABLE_UNSPEC});
    const uint32_t table = rule.table;
    putAttribute(request, FRA_TABLE, &table, sizeof table);
    if (rule.priority) {
        const uint32_t priority = *rule.priority;
        putAttribute(request, FRA_PRIORITY, &priority, sizeof priority);
    }
    if (rule.uid) {
        const fib_rule_uid_range range{static_cast<__u32>(*rule.uid), static_cast<__u32>(*rule.uid)};
        putAttribute(request, FRA_UID_RANGE, &range, sizeof range);
    }

    const int fd = openSocket();
    if (fd < 0) return -fd;
    // The kernel answers at once; the bound only keeps a wedged socket from holding us.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int error = 0;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        error = errno;
    } else {
        alignas(nlmsghdr) char answer[512];
        // Stands if four reads bring no usable answer.
        error = EPROTO;
        for (int reads = 0; reads < 4; ++reads) {
            const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n < 0) {
                // EAGAIN here means that SO_RCVTIMEO ran out.
                error = errno == EAGAIN ? ETIMEDOUT : errno;
                break;
            }
            const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
            // Skips malformed messages and those that answer another sequence number.
            if (!NLMSG_OK(header, static_cast<unsigned>(n)) || header->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // The kernel sends a negative errno, or 0 as the acknowledgement: -17 becomes 17,
                // EEXIST.
                error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            }
            break;
        }
    }
    ::close(fd);
    return error;
}

} // namespace platform
