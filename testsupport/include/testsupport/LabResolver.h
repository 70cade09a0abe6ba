#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A DNS server behind a lab's gateways, to prove where a member's name lookups go: inside
// the gateways' network namespace, the given addresses on its loopback (the resolvers a
// tunnel hands the member, such as 1.1.1.1) and UDP port 53 on each of them, answering A
// queries for the names it knows and NXDOMAIN for every other name. Its addresses are
// reached through a tunnel (or a route the test makes), never outside the test's namespaces.
class LabResolver {
public:
    // The lab gateways' own name, which it answers.
    static constexpr const char* labName = "lab.demo.velmora.test";

    // `names`: name (without the final dot, any letter case) → IPv4 address.
    LabResolver(std::string networkNamespace, std::vector<std::string> addresses,
                std::map<std::string, std::string> names);
    ~LabResolver();
    LabResolver(const LabResolver&) = delete;
    LabResolver& operator=(const LabResolver&) = delete;

    const std::vector<std::string>& addresses() const { return addresses_; }
    // Queries answered so far, for names it knows and for others.
    int answered() const { return answered_.load(); }

    // The DNS answer to one query (the whole UDP payload); empty when the query is not one
    // it answers (not a standard query, malformed). Pure, for tests of the fixture itself.
    static std::string answer(const std::string& query, const std::map<std::string, std::string>& names);

private:
    void serve();

    std::string namespace_;
    std::vector<std::string> addresses_;
    std::map<std::string, std::string> names_;
    std::vector<int> sockets_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> answered_{0};
};

} // namespace testsupport
