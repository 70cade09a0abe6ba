#pragma once

#include <concepts>
#include <nlohmann/json.hpp>

namespace clientapi {

// The interfaces that code written against the response models relies on. Only the
// SDK's own models satisfy them; they are decodable from a JSON object.
template <typename T>
concept JSONDecodableModel = std::constructible_from<T, const nlohmann::json&>;

template <typename B>
concept ServerBundleProtocol = JSONDecodableModel<B> && requires(B bundle) {
    typename B::TechnologyType;
    bundle.id;
    bundle.identifier;
    bundle.name;
    bundle.type;
    bundle.smartAccessEnabled;
    bundle.technologies;
    bundle.bundles;
    { bundle.hasTunnelCidrs() } -> std::same_as<bool>;
};

template <typename T>
concept TechnologyProtocol = JSONDecodableModel<T> && requires(T technology) {
    typename T::IPType;
    technology.identifier;
    technology.hostname;
    technology.ips;
    { technology.hasTunnelCidrs() } -> std::same_as<bool>;
};

template <typename T>
concept TechnologyIPProtocol = JSONDecodableModel<T> && requires(T ip) {
    typename T::LocationType;
    ip.id;
    ip.address;
    ip.hostname;
    ip.version;
    ip.location;
    ip.serverKey;
    ip.serverLocalIp;
    ip.tunnelCidrs;
};

template <typename T>
concept UserServiceProtocol = JSONDecodableModel<T> && requires(T userService) {
    typename T::ServiceType;
    userService.id;
    userService.expiresAt;
    userService.ignoreExpiresAt;
    userService.service;
};

} // namespace clientapi
