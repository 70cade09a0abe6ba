#include "VPN/IPHelper.h"

#include "platform/http/HttpSession.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace velmora {

using clientapi::ServerProtocol;

namespace {

constexpr const char* tunnelAddressPrefix = "10.6.";

const char* message(IPHelper::Exception kind) {
    switch (kind) {
    case IPHelper::Exception::failedToRetrieveInterfaceIp: return "IPHelper.Exception.failedToRetrieveInterfaceIp";
    case IPHelper::Exception::failedToCreateUrl: return "IPHelper.Exception.failedToCreateUrl";
    case IPHelper::Exception::failedToParseResponse: return "IPHelper.Exception.failedToParseResponse";
    }
    return "IPHelper.Exception";
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// One session for every lookup of the process, made on first use.
const std::shared_ptr<platform::HttpSession>& session() {
    static const auto shared = std::make_shared<platform::HttpSession>();
    return shared;
}

} // namespace

IPHelper::Error::Error(Exception kind)
    : platform::CodedError("IPHelper.Exception", static_cast<long>(kind), message(kind)), kind_(kind) {}

std::optional<std::string> IPHelper::interfacePrefix(ServerProtocol protocol) {
    switch (protocol) {
    case ServerProtocol::ikev2: return std::nullopt;
    case ServerProtocol::tcp:
    case ServerProtocol::udp: return "tun";
    case ServerProtocol::ferrowave: return "ferrowave";
    case ServerProtocol::proxy:
    case ServerProtocol::proxyThreatBlock: return "";
    }
    return "";
}

bool IPHelper::isIPv4(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::optional<std::string> IPHelper::interfaceAddress(const std::string& prefix,
                                                      const std::vector<InterfaceAddress>& interfaces) {
    std::optional<std::string> found;
    for (const auto& entry : interfaces) {
        if (entry.family != AF_INET || !startsWith(entry.name, prefix)) continue;
        if (startsWith(entry.address, tunnelAddressPrefix)) found = entry.address;
    }
    return found;
}

std::optional<std::vector<IPHelper::InterfaceAddress>> IPHelper::systemInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        InterfaceAddress address;
        address.name = entry->ifa_name;
        address.family = entry->ifa_addr->sa_family;
        if (address.family == AF_INET || address.family == AF_INET6) {
            char host[NI_MAXHOST] = {};
            socklen_t length = address.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            if (::getnameinfo(entry->ifa_addr, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0) {
                address.address = host;
            }
        }
        result.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return result;
}

std::optional<std::string> IPHelper::interfaceAddress(const std::string& prefix, const Options& options) {
    auto interfaces = options.interfaces ? options.interfaces() : systemInterfaces();
    if (!interfaces) return std::nullopt;
    return interfaceAddress(prefix, *interfaces);
}

std::optional<std::string> IPHelper::gatewayAddress(const std::string& address) {
    if (!isIPv4(address)) return std::nullopt;
    auto lastDot = address.rfind('.');
    return address.substr(0, lastDot) + ".1";
}

platform::Promise<std::string> IPHelper::internalIP(ServerProtocol protocol) { return internalIP(protocol, Options()); }

platform::Promise<std::string> IPHelper::internalIP(ServerProtocol protocol, const Options& options) {
    std::optional<std::string> address;
    if (auto prefix = interfacePrefix(protocol)) {
        address = interfaceAddress(*prefix, options);
    } else if (options.ikev2VirtualAddress) {
        auto virtualAddress = options.ikev2VirtualAddress();
        if (virtualAddress && isIPv4(*virtualAddress) && startsWith(*virtualAddress, tunnelAddressPrefix)) {
            address = virtualAddress;
        }
    }
    if (!address) return platform::Promise<std::string>::rejected(Error(Exception::failedToRetrieveInterfaceIp));
    if (protocol != ServerProtocol::ferrowave) return platform::Promise<std::string>::resolved(*address);

    auto gateway = gatewayAddress(*address);
    if (!gateway) return platform::Promise<std::string>::rejected(Error(Exception::failedToCreateUrl));
    auto host = options.ferrowaveServiceHost.value_or(*gateway);
    if (!isIPv4(host)) return platform::Promise<std::string>::rejected(Error(Exception::failedToCreateUrl));

    platform::HttpRequest request;
    request.method = "GET";
    request.url = "http://" + host + ":" + std::to_string(options.ferrowaveServicePort) + "/ip";
    request.timeout = options.ferrowaveServiceTimeout;
    auto [promise, seal] = platform::Promise<std::string>::pending();
    // The status code is not read: the body alone says whether an address came back.
    session()
        ->dataTask(std::move(request),
                   [seal = seal](platform::HttpResult result) {
                       if (result.error) {
                           seal.reject(*result.error);
                           return;
                       }
                       auto body = nlohmann::json::parse(result.response ? result.response->body : std::string(),
                                                         nullptr, false);
                       if (!body.is_object() || !body.contains("dynamic_ip") || !body["dynamic_ip"].is_string() ||
                           !isIPv4(body["dynamic_ip"].get<std::string>())) {
                           seal.reject(Error(Exception::failedToParseResponse));
                           return;
                       }
                       seal.fulfill(body["dynamic_ip"].get<std::string>());
                   })
        ->resume();
    return promise;
}

} // namespace velmora
