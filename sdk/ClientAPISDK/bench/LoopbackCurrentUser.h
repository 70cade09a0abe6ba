#pragma once
// What both REST benchmarks ask and of whom: one loopback server answering the current
// member, and the pipeline's configuration, token and endpoint pointing at it.
#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/DefaultHeaders.h"
#include "ClientAPISDK/EndpointProtocol.h"
#include "ClientAPISDK/TokensStorageExtension.h"

#include "testsupport/LoopbackHttpService.h"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace restbench {

inline constexpr const char* kBody = R"({"id":42,"username":"member@example.test"})";

// Made once, never destroyed: the benchmarks' callbacks may still run at exit.
inline testsupport::LoopbackHttpService& service() {
    static testsupport::LoopbackHttpService* shared = [] {
        testsupport::LoopbackHttpService::Options options;
        options.recordRequests = false;
        auto* created = new testsupport::LoopbackHttpService(options);
        created->respond("GET", "/v1/users/current", testsupport::ScriptedResponse::json(200, kBody));
        return created;
    }();
    return *shared;
}

class Provider : public clientapi::ConfigurationURLProvider {
public:
    std::optional<std::string> authBaseURL() override { return service().baseURL(); }
    std::optional<std::string> apiBaseURL() override { return service().baseURL(); }
};

class Storage : public clientapi::TokensStorageExtension {
public:
    std::optional<std::string> accessToken() const override { return std::string("benchmark-access-token"); }
};

class CurrentUser : public clientapi::EndpointProtocol {
public:
    std::string path() const override { return "/v1/users/current"; }
    std::optional<clientapi::Parameters> parameters() const override { return std::nullopt; }
    clientapi::HTTPMethod method() const override { return clientapi::HTTPMethod::get; }
};

// The header lines the pipeline sends, so the bare libcurl arms ask the server for the same
// answer (the same compressed body included).
inline curl_slist* pipelineHeaders() {
    clientapi::Configuration configuration(nullptr, std::nullopt, clientapi::Configuration::AuthorizationType::basicAuth);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : clientapi::defaultHTTPHeaders(configuration)) {
        list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
    }
    // "token:benchmark-access-token" in Base64.
    return curl_slist_append(list, "Authorization: Basic dG9rZW46YmVuY2htYXJrLWFjY2Vzcy10b2tlbg==");
}

} // namespace restbench
