#include "API/RequestClosures.h"

#include "ClientAPISDK/UsersManager.h"

namespace velmora {

namespace requestclosures {

platform::Promise<void> noValue(const std::shared_ptr<clientapi::Manager>& manager,
                                std::shared_ptr<const clientapi::EndpointProtocol> endpoint) {
    return platform::Promise<void>([&](platform::Seal<void> seal) {
        auto request = clientapi::Request<clientapi::Data>::make(false, std::move(endpoint));
        request->onSuccess = [seal](std::optional<clientapi::Response<clientapi::Data>>) { seal.fulfill(); };
        request->onFailure = [seal](std::optional<clientapi::Response<clientapi::Data>>, clientapi::Error error) {
            seal.reject(error);
        };
        manager->execute(request);
    });
}

} // namespace requestclosures

platform::Promise<std::vector<AuthMethod>> fetchAuthMethods(const std::shared_ptr<API>& api, const std::string& organizationId) {
    return requestclosures::model<std::vector<AuthMethod>>(api->b2bAuthManager, B2BEndpoint::authenticationMethods(organizationId));
}

ResponsePromise<std::vector<OrganizationSetting>> fetchOrganizationSettings(const std::shared_ptr<API>& api) {
    return requestclosures::response<std::vector<OrganizationSetting>>(api->b2bManager, B2BEndpoint::organizationSettings());
}

ResponsePromise<clientapi::Data> deleteSmartAccessName(const std::shared_ptr<API>& api) {
    return requestclosures::response<clientapi::Data>(api->b2bManager, B2BEndpoint::deleteSmartAccessName());
}

ResponsePromise<SmartAccessDeviceName> fetchSmartAccessName(const std::shared_ptr<API>& api) {
    return requestclosures::response<SmartAccessDeviceName>(api->b2bManager, B2BEndpoint::getSmartAccessName());
}

ResponsePromise<SmartAccessDeviceName> setSmartAccessName(const std::shared_ptr<API>& api, const std::string& deviceName) {
    return requestclosures::response<SmartAccessDeviceName>(api->b2bManager, B2BEndpoint::smartAccessName(deviceName));
}

ResponsePromise<std::vector<CustomDNSServer>> fetchCustomDNSServersRequest(const std::shared_ptr<API>& api) {
    return requestclosures::response<std::vector<CustomDNSServer>>(api->b2bManager, B2BEndpoint::customDNS());
}

ResponsePromise<std::vector<ThreatBlockDNSServer>> fetchThreatBlockDNSServers(const std::shared_ptr<API>& api) {
    return requestclosures::response<std::vector<ThreatBlockDNSServer>>(api->b2bManager,
                                                                        B2BEndpoint::threatBlockDNSServers());
}

ResponsePromise<AppVersionCheck> fetchAppVersionCheck(const std::shared_ptr<API>& api) {
    return requestclosures::response<AppVersionCheck>(api->b2bManager, B2BEndpoint::appVersionStatus());
}

ResponsePromise<std::vector<TwoFactorAuthMethod>> fetchTwoFactorMethods(const std::shared_ptr<API>& api,
                                                                        const std::string& token) {
    return requestclosures::response<std::vector<TwoFactorAuthMethod>>(api->twoFactorAuthManager,
                                                                       TwoFactorEndpoint::methods(token));
}

platform::Promise<void> sendTwoFactorSMS(const std::shared_ptr<API>& api, const std::string& token) {
    return requestclosures::noValue(api->twoFactorAuthManager, TwoFactorEndpoint::sendSMS(token));
}

ResponsePromise<UserAuthData> verifyTwoFactorCode(const std::shared_ptr<API>& api, const std::string& token,
                                                  const std::string& code, const std::string& method) {
    return requestclosures::response<UserAuthData>(api->twoFactorAuthManager, TwoFactorEndpoint::verify(token, code, method));
}

platform::Promise<void> enableTwoFactorSMSMethod(const std::shared_ptr<API>& api,
                                                 const std::optional<std::string>& setupToken,
                                                 const std::string& phoneNumber) {
    return requestclosures::noValue(api->twoFactorAPIManager, TwoFactorEndpoint::enableSMSMethod(setupToken, phoneNumber));
}

ResponsePromise<TwoFactorActivationKey> fetchTwoFactorActivationKey(const std::shared_ptr<API>& api,
                                                                    const std::optional<std::string>& setupToken,
                                                                    const std::string& method) {
    return requestclosures::response<TwoFactorActivationKey>(api->twoFactorAPIManager,
                                                             TwoFactorEndpoint::activationKey(setupToken, method));
}

ResponsePromise<TwoFactorRecoveryCodesList> activateTwoFactorMethod(const std::shared_ptr<API>& api,
                                                                    const std::optional<std::string>& setupToken,
                                                                    const std::string& method,
                                                                    const std::optional<std::string>& activationToken,
                                                                    const std::string& code) {
    return requestclosures::response<TwoFactorRecoveryCodesList>(
        api->twoFactorAPIManager, TwoFactorEndpoint::activate(setupToken, method, activationToken, code));
}

ResponsePromise<TwoFactorSetupToken> removeTwoFactorMethod(const std::shared_ptr<API>& api, const std::string& method) {
    return requestclosures::response<TwoFactorSetupToken>(api->twoFactorAPIManager, TwoFactorEndpoint::remove(method));
}

ResponsePromise<std::vector<TwoFactorAuthMethod>> fetchUserTwoFactorMethods(const std::shared_ptr<API>& api) {
    return requestclosures::response<std::vector<TwoFactorAuthMethod>>(api->twoFactorAPIManager,
                                                                       TwoFactorEndpoint::userMethods());
}

ResponsePromise<DSPRulesSet> fetchDSPRulesSet(const std::shared_ptr<API>& api) {
    return requestclosures::response<DSPRulesSet>(api->dspAPIManager, DSPEndpoint::getRules());
}

ResponsePromise<DSPComplianceStatus> fetchDSPComplianceStatus(const std::shared_ptr<API>& api) {
    return requestclosures::response<DSPComplianceStatus>(api->dspAPIManager, DSPEndpoint::checkCompliance());
}

ResponsePromise<DSPComplianceStatus> postDSPEvaluationResults(const std::shared_ptr<API>& api, const DSPResults& results) {
    return requestclosures::response<DSPComplianceStatus>(api->dspAPIManager, DSPEndpoint::postResults(results));
}

ResponsePromise<clientapi::Data> sendTallyraEvent(const std::shared_ptr<API>& api, clientapi::Parameters params) {
    return requestclosures::response<clientapi::Data>(api->tallyraManager, B2BEndpoint::tallyra(std::move(params)));
}

ResponsePromise<std::vector<clientapi::ServerBundle>> serverBundlesRequest(const std::shared_ptr<API>& api,
                                                                           std::optional<double> lat,
                                                                           std::optional<double> lon) {
    return requestclosures::response<std::vector<clientapi::ServerBundle>>(api->b2bManager,
                                                                           B2BEndpoint::serverBundles(lat, lon));
}

platform::Promise<void> uploadFerrowavePublicKey(const std::shared_ptr<API>& api, const std::string& publicKey) {
    return requestclosures::noValue(api->b2bManager, B2BEndpoint::uploadFerrowavePublicKey(publicKey));
}

platform::Promise<void> logConnection(const std::shared_ptr<API>& api, const std::string& serverIp,
                                      const std::string& privateIp, clientapi::ServerProtocol serverProtocol,
                                      bool smartAccessEnabled) {
    return requestclosures::noValue(api->activityLoggingAPIManager,
                                    ActivityLoggingEndpoint::logConnection(serverIp, privateIp, serverProtocol,
                                                                           smartAccessEnabled));
}

platform::Promise<B2BUser> requestCurrentUser(const std::shared_ptr<API>& api) {
    return platform::Promise<B2BUser>([&](platform::Seal<B2BUser> seal) {
        api->clientAPI->usersManager->currentUser<B2BUser>(
            [seal](std::optional<clientapi::Response<B2BUser>> received) {
                if (!received || !received->data) {
                    seal.reject(ResponseError(ResponseError::Case::invalidResponseData));
                    return;
                }
                seal.fulfill(std::move(*received->data));
            },
            [seal](clientapi::Error error) { seal.reject(error); });
    });
}

ResponsePromise<std::vector<clientapi::UserService>> requestUserServices(const std::shared_ptr<API>& api) {
    using Value = std::optional<clientapi::Response<std::vector<clientapi::UserService>>>;
    return ResponsePromise<std::vector<clientapi::UserService>>([&](platform::Seal<Value> seal) {
        api->clientAPI->usersManager->userServices<clientapi::UserService>(
            [seal](Value received) { seal.fulfill(std::move(received)); },
            [seal](clientapi::Error error) { seal.reject(error); });
    });
}

ResponsePromise<clientapi::UserServicesCredentials> requestUserServicesCredentials(const std::shared_ptr<API>& api) {
    using Value = std::optional<clientapi::Response<clientapi::UserServicesCredentials>>;
    return ResponsePromise<clientapi::UserServicesCredentials>([&](platform::Seal<Value> seal) {
        api->clientAPI->usersManager->servicesCredentials<clientapi::UserServicesCredentials>(
            [seal](Value received) { seal.fulfill(std::move(received)); },
            [seal](clientapi::Error error) { seal.reject(error); });
    });
}

} // namespace velmora
