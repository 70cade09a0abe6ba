#pragma once

#include "Auth/UserSessionDataProvider.h"
#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/PostureStorages.h"
#include "Sync/DataUpdateManager.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"

namespace velmora {

// The organization's device-posture rules. They are fetched only while a member is stored
// and the organization switches device posture on; switching it on asks at once, switching
// it off stops the timer's fetches and keeps the stored rules. A fetched set that differs
// from the stored one is announced.
class DSPRulesSetUpdateManager : public DataUpdateManager<DSPRulesSet, DSPRulesSetStorage> {
public:
    DSPRulesSetUpdateManager(std::shared_ptr<API> api, std::shared_ptr<DSPRulesSetStorage> storage,
                             std::shared_ptr<UserSessionDataProvider> provider,
                             std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository,
                             std::shared_ptr<Database> database,
                             std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    const std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
    const std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
    const std::shared_ptr<Database> database;

    // Main queue only.
    bool dspEnabled() const { return dspEnabled_; }
    void setDspEnabled(bool value) { dspEnabled_ = value; }

    bool canUpdate() const override;
    void start() override;
    void didUpdate() override;
    platform::Promise<Outcome> fetch() override;
    void store(const std::optional<Data>& data) override;

    void organizationSettingsDidChange();

protected:
    std::string name() const override { return "DSPRulesSetUpdateManager"; }

private:
    // Stored settings that switch posture on (false with none stored).
    bool postureEnabled() const;

    bool dspEnabled_ = false;
};

} // namespace velmora
