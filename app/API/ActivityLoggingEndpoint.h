#pragma once

#include "ClientAPISDK/EndpointProtocol.h"
#include "ClientAPISDK/ServerProtocol.h"

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The report of a connection that came up.
class ActivityLoggingEndpoint : public clientapi::EndpointProtocol {
public:
    using Ptr = std::shared_ptr<const ActivityLoggingEndpoint>;
    using HostNameSource = std::function<std::optional<std::string>()>;

    static Ptr logConnection(std::string serverIp, std::string privateIp, clientapi::ServerProtocol serverProtocol,
                             bool smartAccessEnabled);

    // The machine's user-facing host name; tests replace it.
    static void setHostNameSource(HostNameSource source);

    // The activity name the service expects per technology.
    static const char* activityName(clientapi::ServerProtocol serverProtocol);

    std::string path() const override;
    std::optional<clientapi::HeaderDictionary> headers() const override;
    std::optional<clientapi::Parameters> parameters() const override;
    clientapi::HTTPMethod method() const override { return clientapi::HTTPMethod::post; }
    bool usesJSONEncoding() const override { return true; }

    const std::string serverIp;
    const std::string privateIp;
    const clientapi::ServerProtocol serverProtocol;
    const bool smartAccessEnabled;

private:
    ActivityLoggingEndpoint(std::string serverIp, std::string privateIp, clientapi::ServerProtocol serverProtocol,
                            bool smartAccessEnabled)
        : serverIp(std::move(serverIp)), privateIp(std::move(privateIp)), serverProtocol(serverProtocol),
          smartAccessEnabled(smartAccessEnabled) {}
};

} // namespace velmora
