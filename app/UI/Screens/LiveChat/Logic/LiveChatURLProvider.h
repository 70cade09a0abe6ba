#pragma once

#include "UI/Screens/LiveChat/Logic/LiveChatConfigProvider.h"

#include "platform/http/HttpSession.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The support chat page's address: a template the chat service publishes ("chat_url" of
// a small JSON document), fetched once and cached, filled with the chat account and the
// member's name and e-mail. A new request cancels the one before.
class LiveChatURLProvider : public std::enable_shared_from_this<LiveChatURLProvider> {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    struct Result {
        std::optional<std::string> url;  // set on success
        std::exception_ptr error;        // may be null on failure
        bool isSuccess() const { return url.has_value(); }
    };
    using Completion = std::function<void(Result)>;

    LiveChatURLProvider(std::shared_ptr<const LiveChatConfigProvider> configProvider,
                        std::shared_ptr<platform::HttpSession> session, std::string configurationURL = defaultConfigurationURL());

    // The completion runs on the session's queue, not the caller's.
    void fetch(std::optional<Parameters> parameters, Completion completion);
    std::optional<std::string> buildAddress(const std::string& templateURL,
                                            const std::optional<Parameters>& parameters) const;

    std::optional<std::string> templateURL() const;
    static std::string defaultConfigurationURL();
    // Percent-encodes everything but the RFC 3986 unreserved characters.
    static std::string encodeQueryValue(const std::string& text);
    // The parameter list, each key and value encoded, joined with "=" and "&", and the
    // whole encoded once more.
    static std::string encodeParameters(const Parameters& parameters);

private:
    std::shared_ptr<const LiveChatConfigProvider> configProvider_;
    std::shared_ptr<platform::HttpSession> session_;
    std::string configurationURL_;
    mutable std::mutex mutex_;
    std::optional<std::string> templateURL_;
    platform::HttpDataTaskPtr currentTask_;
};

} // namespace velmora
