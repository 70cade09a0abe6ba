#pragma once

#include "API/API.h"
#include "Core/AnalyticsTracker.h"
#include "Core/DeviceFactsProvider.h"
#include "Core/TallyraAction.h"
#include "Core/TallyraCategory.h"
#include "Core/TallyraTwoFactorAction.h"
#include "LocalDatabase/Stores/UsersStorage.h"

#include "ClientAPISDK/EndpointProtocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

struct TallyraEvent {
    TallyraCategory category;
    TallyraAction action;
};

// Reports what the user does to the analytics service: one form post of "/v1/events" per
// event, sent 2.5 s after the call with the context read at the call. Nothing is queued or
// retried: a hit that cannot be delivered is logged and dropped.
class Tallyra : public AnalyticsTracker {
public:
    struct Dependencies {
        std::shared_ptr<API> api;
        std::shared_ptr<UsersStorageProtocol> users;          // the signed-in member, for "geoid"
        std::shared_ptr<const DeviceFactsProvider> facts;     // this machine's when none
    };
    using Completion = std::function<void()>;

    static constexpr std::chrono::milliseconds sendDelay{2500};
    static constexpr const char* tokenAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

    explicit Tallyra(Dependencies dependencies);
    ~Tallyra() override = default;

    // For "2FA" the text is the method's name and the label is built from the kind; other
    // categories take the text as the label where their table entry passes it on.
    virtual void track(TallyraEvent event, std::optional<std::string> text = std::nullopt,
                       std::optional<TallyraTwoFactorAction> kind = std::nullopt, Completion completion = nullptr);
    // An event named by its texts, as the sign-in, session and two-factor code sends them: the
    // label follows the category's rule (none for "Main", "Preferences" and "App"; for "2FA"
    // none when empty, that is when the event has no kind).
    void track(const std::string& category, const std::string& action, const std::string& label) override;
    void sendEvent(const std::string& category, const std::string& action, std::optional<std::string> label,
                   std::optional<std::int64_t> value, Completion completion = nullptr);

    // The hit's context fields, read now.
    clientapi::Parameters commonParameters() const;
    // The whole hit sendEvent would post.
    clientapi::Parameters hit(const std::string& category, const std::string& action,
                              const std::optional<std::string>& label, std::optional<std::int64_t> value) const;
    // 16 characters drawn uniformly from the alphabet, fresh each time.
    static std::string cacheBuster();
    // Whether the category passes a label, and a completion, on.
    static bool passesLabel(TallyraCategory category);
    static bool passesCompletion(TallyraCategory category);

protected:
    const Dependencies& dependencies() const { return dependencies_; }

private:
    void scheduleSend(clientapi::Parameters hit, Completion completion) const;

    Dependencies dependencies_;
};

} // namespace velmora
