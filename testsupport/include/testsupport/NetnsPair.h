#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Two network namespaces joined by a veth pair, for tests that need a real network
// between two hosts (needs root). Names carry the test process's pid so parallel test
// programs never collide; the namespaces (and with them the veth pair) are deleted when
// the object goes, also after a failed test.
class NetnsPair {
public:
    // prefix: up to 4 characters, e.g. "ike"; subnet: the first three octets, e.g. "198.18.13".
    NetnsPair(const std::string& prefix, const std::string& subnet);
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& server() const { return server_; }
    const std::string& client() const { return client_; }
    std::string serverAddress() const { return subnet_ + ".1"; }
    std::string clientAddress() const { return subnet_ + ".2"; }

    // Runs a program inside one of the namespaces; returns its exit code.
    static int runIn(const std::string& ns, const std::vector<std::string>& argv);
    static bool isRoot();

private:
    std::string server_;
    std::string client_;
    std::string subnet_;
};

} // namespace testsupport
