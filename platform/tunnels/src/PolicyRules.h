#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// Policy routing rules made and taken away over rtnetlink, as `ip rule add|del` would, without
// starting a program for each (that took most of ten milliseconds per rule from a large
// daemon). In this process's network namespace, or in the named one (/run/netns/<name>).
class PolicyRules {
public:
    struct Rule {
        int family = 0;  // AF_INET or AF_INET6
        unsigned table = 0;
        std::optional<unsigned> priority;
        std::optional<uid_t> uid;  // the rule takes this user's traffic alone (uidrange uid-uid)
    };

    explicit PolicyRules(std::optional<std::string> networkNamespace) : networkNamespace_(std::move(networkNamespace)) {}

    // 0 when done, else the errno the kernel answered (EEXIST: there already; ENOENT: no such
    // rule) or met on the way. Taking away matches what the rule names and nothing more: a
    // rule with only a table takes away the first rule to that table.
    int add(const Rule& rule) const;
    int remove(const Rule& rule) const;

private:
    int change(bool add, const Rule& rule) const;
    // A NETLINK_ROUTE socket of the namespace, or -errno.
    int openSocket() const;

    std::optional<std::string> networkNamespace_;
};

} // namespace platform
