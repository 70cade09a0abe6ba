#pragma once

#include "platform/network/NetworkSnapshot.h"

#include <string>
#include <vector>

namespace testsupport {

// One network namespace of the test's own (needs root), named with the test program's pid
// and removed when the object goes, also after a failed test. Links are made and changed
// inside it with `ip`; the socket factory makes rtnetlink sockets that live in it, so a
// watcher sees this namespace and nothing of the machine's own network.
class NetworkNamespace {
public:
    explicit NetworkNamespace(const std::string& prefix);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return name_; }
    // A link name unique to this test program: prefix + a short pid tag (at most 15 characters).
    std::string linkName(const std::string& prefix) const;
    // Runs `ip <arguments>` inside the namespace; throws with its output when it fails.
    void ip(const std::vector<std::string>& arguments) const;
    platform::NetlinkSocketFactory socketFactory() const;

private:
    std::string name_;
};

} // namespace testsupport
