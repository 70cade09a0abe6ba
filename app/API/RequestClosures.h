#pragma once

#include "API/API.h"
#include "API/ActivityLoggingEndpoint.h"
#include "API/B2BEndpoint.h"
#include "API/B2BException.h"
#include "API/DSPEndpoint.h"
#include "API/ModelDecoding.h"
#include "API/TwoFactorEndpoint.h"
#include "Models/UserAuthData.h"
#include "Models/DSPCoding.h"
#include "Models/TwoFactorActivationKey.h"
#include "Models/TwoFactorRecoveryCodesList.h"
#include "Models/TwoFactorSetupToken.h"

#include "ClientAPISDK/Request.h"
#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/UserService.h"
#include "ClientAPISDK/UserServicesCredentials.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

template <typename Model>
using ResponsePromise = platform::Promise<std::optional<clientapi::Response<Model>>>;

namespace requestclosures {

// One request to one manager: fulfils with the response (its data may be absent),
// rejects with the mapped error.
template <typename Model>
ResponsePromise<Model> response(const std::shared_ptr<clientapi::Manager>& manager,
                                std::shared_ptr<const clientapi::EndpointProtocol> endpoint) {
    return ResponsePromise<Model>([&](platform::Seal<std::optional<clientapi::Response<Model>>> seal) {
        auto request = clientapi::Request<Model>::make(false, std::move(endpoint));
        request->onSuccess = [seal](std::optional<clientapi::Response<Model>> received) { seal.fulfill(std::move(received)); };
        request->onFailure = [seal](std::optional<clientapi::Response<clientapi::Data>>, clientapi::Error error) {
            seal.reject(error);
        };
        manager->execute(request);
    });
}

// The same, fulfilling with the decoded model; a success without one rejects with
// ResponseError::invalidResponseData.
template <typename Model>
platform::Promise<Model> model(const std::shared_ptr<clientapi::Manager>& manager,
                               std::shared_ptr<const clientapi::EndpointProtocol> endpoint) {
    return platform::Promise<Model>([&](platform::Seal<Model> seal) {
        auto request = clientapi::Request<Model>::make(false, std::move(endpoint));
        request->onSuccess = [seal](std::optional<clientapi::Response<Model>> received) {
            if (!received || !received->data) {
                seal.reject(ResponseError(ResponseError::Case::invalidResponseData));
                return;
            }
            seal.fulfill(std::move(*received->data));
        };
        request->onFailure = [seal](std::optional<clientapi::Response<clientapi::Data>>, clientapi::Error error) {
            seal.reject(error);
        };
        manager->execute(request);
    });
}

// The same, fulfilling without a value; the body is not read.
platform::Promise<void> noValue(const std::shared_ptr<clientapi::Manager>& manager,
                                std::shared_ptr<const clientapi::EndpointProtocol> endpoint);

// A request whose API object is held weakly: pending for ever once the object is gone.
template <typename Model, typename ManagerOf>
ResponsePromise<Model> weakResponse(const std::weak_ptr<API>& weakAPI, ManagerOf managerOf,
                                    std::shared_ptr<const clientapi::EndpointProtocol> endpoint) {
    auto api = weakAPI.lock();
    if (!api) return ResponsePromise<Model>::pending().first;
    return response<Model>(managerOf(*api), std::move(endpoint));
}

} // namespace requestclosures

// The members of the family whose models the application decodes itself.
platform::Promise<std::vector<AuthMethod>> fetchAuthMethods(const std::shared_ptr<API>& api, const std::string& organizationId);
ResponsePromise<std::vector<OrganizationSetting>> fetchOrganizationSettings(const std::shared_ptr<API>& api);
ResponsePromise<clientapi::Data> deleteSmartAccessName(const std::shared_ptr<API>& api);
// This device's smart-access name, and a new one chosen by the member (the service answers
// with the name and the host name it derived).
ResponsePromise<SmartAccessDeviceName> fetchSmartAccessName(const std::shared_ptr<API>& api);
ResponsePromise<SmartAccessDeviceName> setSmartAccessName(const std::shared_ptr<API>& api, const std::string& deviceName);
ResponsePromise<std::vector<CustomDNSServer>> fetchCustomDNSServersRequest(const std::shared_ptr<API>& api);
ResponsePromise<std::vector<ThreatBlockDNSServer>> fetchThreatBlockDNSServers(const std::shared_ptr<API>& api);
ResponsePromise<AppVersionCheck> fetchAppVersionCheck(const std::shared_ptr<API>& api);
ResponsePromise<std::vector<TwoFactorAuthMethod>> fetchUserTwoFactorMethods(const std::shared_ptr<API>& api);
// The two-factor requests: the sign-in second factor on the sign-in host, the member's own
// methods on the API host (a set-up token, when given, goes out as "X-2Fa-Setup-Token").
ResponsePromise<std::vector<TwoFactorAuthMethod>> fetchTwoFactorMethods(const std::shared_ptr<API>& api,
                                                                        const std::string& token);
platform::Promise<void> sendTwoFactorSMS(const std::shared_ptr<API>& api, const std::string& token);
ResponsePromise<UserAuthData> verifyTwoFactorCode(const std::shared_ptr<API>& api, const std::string& token,
                                                  const std::string& code, const std::string& method);
platform::Promise<void> enableTwoFactorSMSMethod(const std::shared_ptr<API>& api,
                                                 const std::optional<std::string>& setupToken,
                                                 const std::string& phoneNumber);
ResponsePromise<TwoFactorActivationKey> fetchTwoFactorActivationKey(const std::shared_ptr<API>& api,
                                                                    const std::optional<std::string>& setupToken,
                                                                    const std::string& method);
ResponsePromise<TwoFactorRecoveryCodesList> activateTwoFactorMethod(const std::shared_ptr<API>& api,
                                                                    const std::optional<std::string>& setupToken,
                                                                    const std::string& method,
                                                                    const std::optional<std::string>& activationToken,
                                                                    const std::string& code);
ResponsePromise<TwoFactorSetupToken> removeTwoFactorMethod(const std::shared_ptr<API>& api, const std::string& method);
ResponsePromise<DSPRulesSet> fetchDSPRulesSet(const std::shared_ptr<API>& api);
ResponsePromise<DSPComplianceStatus> fetchDSPComplianceStatus(const std::shared_ptr<API>& api);
// The service answers a post with its verdict (or no body).
ResponsePromise<DSPComplianceStatus> postDSPEvaluationResults(const std::shared_ptr<API>& api, const DSPResults& results);
ResponsePromise<clientapi::Data> sendTallyraEvent(const std::shared_ptr<API>& api, clientapi::Parameters params);
ResponsePromise<std::vector<clientapi::ServerBundle>> serverBundlesRequest(const std::shared_ptr<API>& api,
                                                                           std::optional<double> lat,
                                                                           std::optional<double> lon);
platform::Promise<void> uploadFerrowavePublicKey(const std::shared_ptr<API>& api, const std::string& publicKey);
platform::Promise<void> logConnection(const std::shared_ptr<API>& api, const std::string& serverIp,
                                      const std::string& privateIp, clientapi::ServerProtocol serverProtocol,
                                      bool smartAccessEnabled);

// Through the SDK's users manager.
platform::Promise<B2BUser> requestCurrentUser(const std::shared_ptr<API>& api);
ResponsePromise<std::vector<clientapi::UserService>> requestUserServices(const std::shared_ptr<API>& api);
ResponsePromise<clientapi::UserServicesCredentials> requestUserServicesCredentials(const std::shared_ptr<API>& api);

} // namespace velmora
