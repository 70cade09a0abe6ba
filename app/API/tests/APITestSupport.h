#pragma once

#include "API/API.h"
#include "testsupport/MainQueueWait.h"
#include "API/APIFactory.h"
#include "API/ServiceConstants.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/LogFileSink.h"
#include "Core/Logger/Logger.h"

#include "ClientAPISDK/Configuration.h"

#include "platform/storage/Keychain.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/LoopbackHttpService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::apitest {

class StaticURLProvider : public clientapi::ConfigurationURLProvider {
public:
    StaticURLProvider(std::string auth, std::string api) : auth_(std::move(auth)), api_(std::move(api)) {}
    std::optional<std::string> authBaseURL() override { return auth_; }
    std::optional<std::string> apiBaseURL() override { return api_; }

private:
    std::string auth_;
    std::string api_;
};

// Three loopback hosts (sign-in, API, analytics) and an API object built the way the
// factory builds the shared one, pointed at them.
struct LoopbackAPI {
    testsupport::LoopbackHttpService auth;
    testsupport::LoopbackHttpService service;
    testsupport::LoopbackHttpService analytics;
    std::shared_ptr<B2BTokensRefreshExtension> refresher;
    std::shared_ptr<API> api;

    LoopbackAPI() {
        auto provider = std::make_shared<StaticURLProvider>(auth.baseURL(), service.baseURL());
        refresher = std::make_shared<B2BTokensRefreshExtension>(APIFactory::makeConfiguration(provider));
        APIFactory::Inputs inputs;
        inputs.urlProvider = provider;
        auto analyticsURL = analytics.baseURL();
        inputs.analyticsBaseURL = [analyticsURL] { return analyticsURL; };
        api = APIFactory::make(inputs, refresher);
    }
};

inline bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

// Every log file the logger has written so far, read whole.
inline std::string allLogText() {
    LogFactory::sharedLogger()->flush();
    std::string text;
    std::error_code ec;
    auto current = LogFactory::sharedLogger()->fileLogger()->currentLogFilePath();
    auto folder = current ? current->parent_path() : LogFactory::logsDirectory();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

inline void expectNoSecretsInLogs(const std::vector<std::string>& secrets) {
    auto text = allLogText();
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached the log: " << secret;
    }
}

inline void clearTokens() { platform::Keychain(ServiceConstants::tokensKeychainService).removeAll(); }

} // namespace velmora::apitest
