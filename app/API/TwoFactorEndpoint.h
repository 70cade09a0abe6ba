#pragma once

#include "ClientAPISDK/EndpointProtocol.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Two-factor calls: the sign-in second factor (authentication host) and the member's own
// methods (API host).
class TwoFactorEndpoint : public clientapi::EndpointProtocol {
public:
    enum class Case { methods, sendSMS, verify, enableSMSMethod, activationKey, activate, remove, userMethods };
    using Ptr = std::shared_ptr<const TwoFactorEndpoint>;

    static Ptr methods(std::string token);
    static Ptr sendSMS(std::string token);
    static Ptr verify(std::string token, std::string code, std::string method);
    static Ptr enableSMSMethod(std::optional<std::string> setupToken, std::string phoneNumber);
    static Ptr activationKey(std::optional<std::string> setupToken, std::string method);
    // The activation token goes out only when the flow has one.
    static Ptr activate(std::optional<std::string> setupToken, std::string method, std::optional<std::string> token,
                        std::string code);
    static Ptr remove(std::string method);
    static Ptr userMethods();

    Case kind() const { return kind_; }
    std::string path() const override;
    // The path for log lines: the sign-in attempt's two-factor token left out.
    std::string loggedPath() const;
    std::optional<clientapi::HeaderDictionary> headers() const override;
    std::optional<clientapi::Parameters> parameters() const override { return parameters_; }
    clientapi::HTTPMethod method() const override;
    bool usesJSONEncoding() const override { return kind_ == Case::enableSMSMethod; }

private:
    TwoFactorEndpoint(Case kind, std::string pathArgument, std::optional<std::string> setupToken,
                      std::optional<clientapi::Parameters> parameters)
        : kind_(kind), pathArgument_(std::move(pathArgument)), setupToken_(std::move(setupToken)),
          parameters_(std::move(parameters)) {}

    Case kind_;
    std::string pathArgument_;
    std::optional<std::string> setupToken_;
    std::optional<clientapi::Parameters> parameters_;
};

} // namespace velmora
