#include "UI/Screens/LiveChat/Logic/LiveChatURLProvider.h"

#include "Core/ServiceHosts.h"
#include "UI/Screens/LiveChat/Logic/LiveChatError.h"

#include "platform/text/URLComponents.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string percentEncode(const std::string& text, bool (*allowed)(unsigned char)) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowed(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Printable ASCII except the characters the chat's parameter encoding escapes; bytes of
// other characters are always escaped, so the address stays plain ASCII.
bool isParameterAllowed(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    static const std::string escaped = "=\"#%/<>?@\\^`{|}&";
    return escaped.find(static_cast<char>(c)) == std::string::npos;
}

} // namespace

LiveChatURLProvider::LiveChatURLProvider(std::shared_ptr<const LiveChatConfigProvider> configProvider,
                                         std::shared_ptr<platform::HttpSession> session, std::string configurationURL)
    : configProvider_(std::move(configProvider)),
      session_(std::move(session)),
      configurationURL_(std::move(configurationURL)) {}

std::string LiveChatURLProvider::defaultConfigurationURL() {
    return std::string("https://") + ServiceHosts::chatConfigurationHost + ServiceHosts::chatConfigurationPath;
}

std::string LiveChatURLProvider::encodeQueryValue(const std::string& text) { return percentEncode(text, isUnreserved); }

std::string LiveChatURLProvider::encodeParameters(const Parameters& parameters) {
    std::string joined;
    for (const auto& [key, value] : parameters) {
        if (!joined.empty()) joined += "&";
        joined += percentEncode(key, isParameterAllowed) + "=" + percentEncode(value, isParameterAllowed);
    }
    return percentEncode(joined, isParameterAllowed);
}

std::optional<std::string> LiveChatURLProvider::templateURL() const {
    std::lock_guard lock(mutex_);
    return templateURL_;
}

std::optional<std::string> LiveChatURLProvider::buildAddress(const std::string& templateURL,
                                                             const std::optional<Parameters>& parameters) const {
    auto config = configProvider_->chatConfig();
    std::string address = templateURL;
    replaceAll(address, "{%license%}", config.license);
    replaceAll(address, "{%group%}", config.group);
    address = "https://" + address + "&native_platform=ios";
    // Outside values are query values: escaped so that none can add parameters.
    if (!config.name.empty()) address += "&name=" + encodeQueryValue(config.name);
    if (!config.email.empty()) address += "&email=" + encodeQueryValue(config.email);
    if (parameters) address += "&params=" + encodeParameters(*parameters);
    auto components = platform::URLComponents::parse(address);
    if (!components || !components->host() || components->host()->empty()) return std::nullopt;
    return address;
}

void LiveChatURLProvider::fetch(std::optional<Parameters> parameters, Completion completion) {
    std::optional<std::string> cached;
    {
        std::lock_guard lock(mutex_);
        if (currentTask_) currentTask_->cancel();
        currentTask_.reset();
        cached = templateURL_;
    }
    if (cached) {
        auto address = buildAddress(*cached, parameters);
        if (address) {
            completion(Result{address, nullptr});
        } else {
            completion(Result{std::nullopt, std::make_exception_ptr(LiveChatException(LiveChatError::invalidURL))});
        }
        return;
    }

    platform::HttpRequest request;
    request.url = configurationURL_;
    request.timeout = std::chrono::seconds(60);
    std::weak_ptr<LiveChatURLProvider> weak = weak_from_this();
    auto task = session_->dataTask(request, [weak, parameters, completion](platform::HttpResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (!result.response) {
            {
                std::lock_guard lock(self->mutex_);
                self->templateURL_.reset();
            }
            std::exception_ptr error;
            if (result.error) error = std::make_exception_ptr(*result.error);
            completion(Result{std::nullopt, error});
            return;
        }
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(result.response->body);
        } catch (const std::exception&) {
            {
                std::lock_guard lock(self->mutex_);
                self->templateURL_.reset();
            }
            completion(Result{std::nullopt, std::current_exception()});
            return;
        }
        if (document.is_object() && document.contains("chat_url") && document["chat_url"].is_string()) {
            auto templateURL = document["chat_url"].get<std::string>();
            {
                std::lock_guard lock(self->mutex_);
                self->templateURL_ = templateURL;
            }
            auto address = self->buildAddress(templateURL, parameters);
            if (address) {
                completion(Result{address, nullptr});
            } else {
                completion(Result{std::nullopt, std::make_exception_ptr(LiveChatException(LiveChatError::invalidURL))});
            }
            return;
        }
        completion(Result{std::nullopt, std::make_exception_ptr(LiveChatException(LiveChatError::invalidJSON))});
    });
    {
        std::lock_guard lock(mutex_);
        currentTask_ = task;
    }
    task->resume();
}

} // namespace velmora
