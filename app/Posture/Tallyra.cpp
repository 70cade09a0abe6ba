#include "Posture/Tallyra.h"

#include "API/RequestClosures.h"
#include "API/ServiceConstants.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/SystemDeviceFactsProvider.h"

#include "platform/base/Crypto.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/ErrorObject.h"

#include <cstring>

namespace velmora {

Tallyra::Tallyra(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.facts) dependencies_.facts = std::make_shared<SystemDeviceFactsProvider>();
}

bool Tallyra::passesLabel(TallyraCategory category) {
    switch (category) {
    case TallyraCategory::app:
    case TallyraCategory::main:
    case TallyraCategory::preferences: return false;
    default: return true;
    }
}

bool Tallyra::passesCompletion(TallyraCategory category) { return category == TallyraCategory::vpn; }

void Tallyra::track(TallyraEvent event, std::optional<std::string> text, std::optional<TallyraTwoFactorAction> kind,
                    Completion completion) {
    std::optional<std::string> label;
    if (event.category == TallyraCategory::twoFA) {
        if (kind) label = twoFactorActionEventText(*kind, text.value_or(""));
    } else if (passesLabel(event.category)) {
        label = std::move(text);
    }
    sendEvent(rawValue(event.category), analyticsEventTitle(event.action), std::move(label), std::nullopt,
              passesCompletion(event.category) ? std::move(completion) : nullptr);
}

void Tallyra::track(const std::string& category, const std::string& action, const std::string& label) {
    std::optional<std::string> passed;
    const auto known = tallyraCategoryFromRawValue(category);
    if (known == TallyraCategory::twoFA) {
        if (!label.empty()) passed = label;
    } else if (!known || passesLabel(*known)) {
        passed = label;
    }
    sendEvent(category, action, std::move(passed), std::nullopt);
}

std::string Tallyra::cacheBuster() {
    const auto count = static_cast<std::uint32_t>(std::strlen(tokenAlphabet));
    std::string token(16, ' ');
    for (auto& c : token) c = tokenAlphabet[platform::Crypto::uniformBelow(count)];
    return token;
}

clientapi::Parameters Tallyra::commonParameters() const {
    const auto& facts = *dependencies_.facts;
    clientapi::Parameters parameters = clientapi::Parameters::object();
    parameters["platform"] = ServiceConstants::analyticsPlatform;
    parameters["dist"] = ServiceConstants::analyticsDistribution;
    parameters["cid"] = facts.deviceIdentifier();
    parameters["ua"] = facts.systemDescription().value_or("");
    std::optional<std::string> country;
    if (dependencies_.users) {
        if (auto user = dependencies_.users->currentUser(); user && user->countryCode && !user->countryCode->empty()) {
            country = user->countryCode;
        }
    }
    if (!country) {
        if (auto wifi = facts.wifiCountryCode(); wifi && !wifi->empty()) country = wifi;
    }
    if (country) parameters["geoid"] = *country;
    auto size = [](const PixelSize& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
    if (auto screen = facts.mainScreenSize()) parameters["sr"] = size(*screen);
    if (auto bundle = facts.bundleIdentifier()) parameters["dh"] = *bundle;
    parameters["z"] = cacheBuster();
    if (auto window = facts.mainWindowSize()) parameters["vp"] = size(*window);
    return parameters;
}

clientapi::Parameters Tallyra::hit(const std::string& category, const std::string& action,
                                   const std::optional<std::string>& label, std::optional<std::int64_t> value) const {
    auto parameters = commonParameters();
    parameters["t"] = "event";
    parameters["ec"] = category;
    parameters["ea"] = action;
    if (label) parameters["el"] = *label;
    if (value) parameters["ev"] = *value;
    return parameters;
}

void Tallyra::sendEvent(const std::string& category, const std::string& action, std::optional<std::string> label,
                        std::optional<std::int64_t> value, Completion completion) {
    scheduleSend(hit(category, action, label, value), std::move(completion));
}

void Tallyra::scheduleSend(clientapi::Parameters hit, Completion completion) const {
    // The hit stands on its own: the sender need not outlive the delay.
    std::weak_ptr<API> weakAPI = dependencies_.api;
    platform::DispatchQueue::main()->asyncAfter(
        sendDelay, [weakAPI, hit = std::move(hit), completion = std::move(completion)]() mutable {
            auto api = weakAPI.lock();
            if (!api) return;
            sendTallyraEvent(api, std::move(hit))
                .done([completion](const std::optional<clientapi::Response<clientapi::Data>>&) {
                    if (completion) completion();
                })
                .catchError([](std::exception_ptr error) {
                    LogFactory::sharedLogger()->error("[Tallyra] " + platform::ErrorObject::from(error).localizedDescription);
                });
        });
}

} // namespace velmora
