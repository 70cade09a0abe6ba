#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// One network namespace for gateways, joined to the namespace of the calling process by a
// veth pair (needs root). The calling side gets only the lab subnet, as the route of its
// own veth address: nothing else of its routing changes, its default route least of all.
// Names carry a prefix and the pid of the owning process, so the leftovers of a run that
// was killed can be told apart from a live one and removed (removeLeftovers). The
// destructor ends every process still in the namespace and deletes it with the pair.
class LabNetwork {
public:
    struct Options {
        std::string prefix;   // the namespace is "<prefix>-<pid>"
        std::string linkTag;  // up to 4 characters; the links are "<tag><pid>h" / "<tag><pid>g"
        std::string subnet;   // the first three octets, e.g. "198.18.96"
    };

    explicit LabNetwork(Options options);
    ~LabNetwork();
    LabNetwork(const LabNetwork&) = delete;
    LabNetwork& operator=(const LabNetwork&) = delete;

    const std::string& networkNamespace() const { return namespace_; }
    const std::string& hostLink() const { return hostLink_; }
    std::string gatewayAddress() const { return options_.subnet + ".1"; }
    std::string hostAddress() const { return options_.subnet + ".2"; }
    std::string subnetCIDR() const { return options_.subnet + ".0/24"; }

    // Runs a program inside the namespace; returns its exit code.
    int runIn(const std::vector<std::string>& argv) const;
    // The pids of the processes inside the namespace.
    std::vector<pid_t> processes() const;

    // Removes what a run of this kind left when it died before cleaning up: namespaces
    // "<prefix>-<pid>" (and every process in them) and links "<tag><pid>h" whose pid no
    // longer runs. Returns the names removed.
    static std::vector<std::string> removeLeftovers(const Options& options);
    // True when a live process (other than this one) owns a namespace of this kind.
    static bool anotherRunIsAlive(const Options& options);

private:
    static std::vector<pid_t> processesIn(const std::string& ns);
    void removeAll();

    Options options_;
    std::string namespace_;
    std::string hostLink_;
    std::string gatewayLink_;
    bool made_ = false;
};

} // namespace testsupport
