#pragma once

#include "ClientAPISDK/ServerProtocol.h"

#include "platform/base/CodedError.h"
#include "platform/concurrency/Promise.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Reads the address this machine holds inside a tunnel. Tunnel addresses of the service
// lie in 10.6.0.0/16; only such an address counts. OpenVPN's devices are "tun…", the
// Ferrowave engine's "ferrowave…"; an IKEv2 tunnel under kernel ESP has no device, so its
// address is the virtual address the gateway assigned. For Ferrowave the gateway itself
// is asked (x.y.z.1:4444/ip), since the address it hands out may differ from the one
// configured.
class IPHelper {
public:
    enum class Exception { failedToRetrieveInterfaceIp, failedToCreateUrl, failedToParseResponse };

    class Error : public platform::CodedError {
    public:
        explicit Error(Exception kind);
        Exception kind() const { return kind_; }

    private:
        Exception kind_;
    };

    struct InterfaceAddress {
        std::string name;
        int family = 0;       // AF_INET, AF_INET6, …
        std::string address;  // numeric form
    };

    // What the lookups read; the defaults read the system.
    struct Options {
        // The machine's interface addresses in system order; none when they cannot be read.
        std::function<std::optional<std::vector<InterfaceAddress>>()> interfaces;
        // The IKEv2 tunnel's virtual address; none while there is none.
        std::function<std::optional<std::string>()> ikev2VirtualAddress;
        // Where the Ferrowave gateway's address service is asked; the gateway's inner
        // address when absent.
        std::optional<std::string> ferrowaveServiceHost;
        int ferrowaveServicePort = 4444;
        std::chrono::milliseconds ferrowaveServiceTimeout{std::chrono::seconds(60)};
    };

    IPHelper() = delete;

    // The interface-name prefix of a technology's tunnel devices; none for IKEv2, which
    // has no device of its own.
    static std::optional<std::string> interfacePrefix(clientapi::ServerProtocol protocol);

    // The last IPv4 address in "10.6." on an interface whose name begins with the prefix
    // (an empty prefix matches every name).
    static std::optional<std::string> interfaceAddress(const std::string& prefix,
                                                       const std::vector<InterfaceAddress>& interfaces);
    static std::optional<std::string> interfaceAddress(const std::string& prefix, const Options& options);

    // The system's interface addresses (getifaddrs), entries without a name or address left out.
    static std::optional<std::vector<InterfaceAddress>> systemInterfaces();

    static platform::Promise<std::string> internalIP(clientapi::ServerProtocol protocol, const Options& options);
    static platform::Promise<std::string> internalIP(clientapi::ServerProtocol protocol);

    // "10.6.0.5" -> "10.6.0.1"; none for anything but an IPv4 address.
    static std::optional<std::string> gatewayAddress(const std::string& address);
    static bool isIPv4(const std::string& text);
};

} // namespace velmora
