#include "Core/DeepLinks/DeepLinkManager.h"

#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/text/URLComponents.h"

namespace velmora {

namespace {
constexpr char authAction[] = "auth";
}

std::optional<std::map<std::string, std::string>> queryItemsDictionary(const std::string& url) {
    const auto components = platform::URLComponents::parse(url);
    if (!components || !components->queryItems()) return std::nullopt;
    std::map<std::string, std::string> dictionary;
    for (const auto& item : *components->queryItems()) {
        if (item.value) {
            dictionary[item.name] = *item.value;
        } else {
            dictionary.erase(item.name);
        }
    }
    return dictionary;
}

DeepLinkManager::DeepLinkManager(std::shared_ptr<LineLogger> logger) : logger_(std::move(logger)) {}

void DeepLinkManager::didFinishLaunching() {
    logger_->info("[DeepLinkManager] did finish launching");
    // Deferred to the next turn so that URLs delivered while launching are collected first.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->hasFinishedLaunching_ = true;
        if (!self->openURLsAfterLaunch_.empty()) {
            const std::vector<std::string> urls = std::move(self->openURLsAfterLaunch_);
            self->openURLsAfterLaunch_.clear();
            self->handle(urls);
        }
    });
}

void DeepLinkManager::handle(const std::vector<std::string>& urls) {
    if (!hasFinishedLaunching_) {
        logger_->info("[DeepLinkManager] the app has not finished launching yet");
        openURLsAfterLaunch_.insert(openURLsAfterLaunch_.end(), urls.begin(), urls.end());
        return;
    }
    if (onRegainFocus) onRegainFocus();
    for (const auto& url : urls) {
        const auto components = platform::URLComponents::parse(url);
        if (components && components->host() == authAction) {
            logger_->info("[DeepLinkManager] will handle action: auth");
            std::optional<platform::UserInfo> userInfo;
            if (auto items = queryItemsDictionary(url)) {
                userInfo = platform::UserInfo();
                for (const auto& [name, value] : *items) userInfo->set(name, value);
            }
            platform::NotificationCenter::defaultCenter().post(NotificationName::authCallbackReceived, {}, userInfo);
        } else {
            // Without its query: a mistyped callback still carries its exchange token.
            logger_->error("[DeepLinkManager] did fail to retrieve action from url: " +
                           platform::URLComponents::withoutQuery(url));
        }
    }
}

} // namespace velmora
