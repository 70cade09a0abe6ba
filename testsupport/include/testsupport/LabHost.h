#pragma once

#include "testsupport/LoopbackHttpService.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A host behind a lab's gateways, to prove that traffic crosses a tunnel: inside the
// gateways' network namespace, an HTTP service on every address (port 8080, GET /lab
// answers `answer`) and, on its loopback, the addresses a tunnel's far end has no link
// for (the IKEv2 gateway's inner address). From the member's side each gateway's inner
// address is reachable only through that gateway's tunnel.
class LabHost {
public:
    static constexpr int port = 8080;
    static constexpr const char* path = "/lab";
    static constexpr const char* answer = "velmora lab host";
    // The address that answers: "http://<address>:8080/lab".
    static std::string url(const std::string& address);

    LabHost(std::string networkNamespace, std::vector<std::string> loopbackAddresses);
    ~LabHost();
    LabHost(const LabHost&) = delete;
    LabHost& operator=(const LabHost&) = delete;

    // From where the caller runs: a ping of the address (up to three, 2 s each) and a TCP
    // request to its port 8080 (3 s). Empty when both were answered; else what was not.
    static std::string reach(const std::string& address);

private:
    std::string namespace_;
    std::vector<std::string> addresses_;
    std::unique_ptr<LoopbackHttpService> http_;
};

} // namespace testsupport
