/*
 * Gives callers an editable copy of one stored VPN profile. Setters change values in memory under
 * mutex_; a save passes a deep copy to the preferences, and a load copies the stored values back.
 * Identifier and type are fixed at construction and put back after a load, so a manager stays tied
 * to the same stored profile. Provider managers are made with a fresh identifier or, in a bulk
 * load, with that of a stored profile.
 */
#include "platform/tunnels/NEVPNManager.h"

#include "platform/tunnels/NETunnelProviderManager.h"
#include "platform/tunnels/NEVPNConnection.h"

#include <random>
#include <sstream>

namespace platform {

std::shared_ptr<NEVPNManager> NEVPNManager::sharedManager() {
    static std::mutex mutex;
    static std::weak_ptr<NEVPNPreferences> store;
    static std::shared_ptr<NEVPNManager> shared;
    std::lock_guard lock(mutex);
    auto preferences = NEVPNPreferences::standard();
    // Once the standard store has been replaced, the next call makes a new manager. Holders of the
    // earlier manager go on using the old store.
    if (!shared || store.lock() != preferences) {
        shared = make(preferences, "personal-vpn", NEVPNProfile::Type::personal);
        store = preferences;
    }
    return shared;
}

std::shared_ptr<NEVPNManager> NEVPNManager::make(std::shared_ptr<NEVPNPreferences> preferences, std::string identifier,
                                                 NEVPNProfile::Type type) {
    return std::shared_ptr<NEVPNManager>(new NEVPNManager(std::move(preferences), std::move(identifier), type));
}

NEVPNManager::NEVPNManager(std::shared_ptr<NEVPNPreferences> preferences, std::string identifier,
                           NEVPNProfile::Type type)
    : preferences_(std::move(preferences)), identifier_(std::move(identifier)), type_(type) {
    // The store hands out the same live connection for the same identifier, so two managers of one
    // profile see one tunnel. The store must not be null here.
    connection_ = preferences_->connection(identifier_);
    values_.identifier = identifier_;
    values_.type = type_;
}

std::string NEVPNManager::localizedDescription() const {
    std::lock_guard lock(mutex_);
    return values_.localizedDescription;
}
void NEVPNManager::setLocalizedDescription(std::string description) {
    std::lock_guard lock(mutex_);
    values_.localizedDescription = std::move(description);
}
NEVPNProtocolPtr NEVPNManager::protocolConfiguration() const {
    std::lock_guard lock(mutex_);
    return values_.protocolConfiguration;
}
void NEVPNManager::setProtocolConfiguration(NEVPNProtocolPtr protocol) {
    std::lock_guard lock(mutex_);
    values_.protocolConfiguration = std::move(protocol);
}
std::optional<NEOnDemandRules> NEVPNManager::onDemandRules() const {
    std::lock_guard lock(mutex_);
    return values_.onDemandRules;
}
void NEVPNManager::setOnDemandRules(std::optional<NEOnDemandRules> rules) {
    std::lock_guard lock(mutex_);
    values_.onDemandRules = std::move(rules);
}
bool NEVPNManager::isOnDemandEnabled() const {
    std::lock_guard lock(mutex_);
    return values_.onDemandEnabled;
}
void NEVPNManager::setOnDemandEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    values_.onDemandEnabled = enabled;
}
bool NEVPNManager::isEnabled() const {
    std::lock_guard lock(mutex_);
    return values_.enabled;
}
void NEVPNManager::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    values_.enabled = enabled;
}

std::shared_ptr<NEVPNConnection> NEVPNManager::connection() const { return connection_; }

NEVPNProfile NEVPNManager::snapshot() const {
    std::lock_guard lock(mutex_);
    // A deep copy, so edits made after a save has begun do not reach the profile being saved.
    return values_.deepCopy();
}

void NEVPNManager::assign(const NEVPNProfile& profile) {
    std::lock_guard lock(mutex_);
    values_ = profile.deepCopy();
    // Restored because a save files the profile under values_.identifier; another identifier there
    // would write over a different profile.
    values_.identifier = identifier_;
    values_.type = type_;
}

// A profile that is not stored is no error: the values stay as they are and the completion gets a
// null error. The values are assigned before the completion runs, which still runs if the manager
// is gone by then.
void NEVPNManager::loadFromPreferences(Completion completion) {
    std::weak_ptr<NEVPNManager> weak = weak_from_this();
    preferences_->load(identifier_, [weak, completion = std::move(completion)](std::optional<NEVPNProfile> profile,
                                                                               std::exception_ptr error) {
        if (auto self = weak.lock(); self && !error && profile) {
            self->assign(*profile);
        }
        if (completion) completion(error);
    });
}

void NEVPNManager::saveToPreferences(Completion completion) {
    // The snapshot is taken on the calling thread, so the save holds the values as they were at
    // the call.
    preferences_->save(snapshot(), std::move(completion));
}

void NEVPNManager::removeFromPreferences(Completion completion) {
    // The values in memory are kept, so a later save stores the profile again under the same
    // identifier.
    preferences_->remove(identifier_, std::move(completion));
}

// Provider profiles

namespace {
// Joins two 64-bit random numbers in hex without padding: 0x1f and 0xa0 give "tunnel-1fa0". The
// lock is needed because the shared generator changes with each draw.
std::string newIdentifier() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::ostringstream out;
    out << std::hex << random() << random();
    return "tunnel-" + out.str();
}
} // namespace

// A null store means the standard one. Nothing is stored until the manager is saved, so its
// connection starts as invalid.
std::shared_ptr<NETunnelProviderManager> NETunnelProviderManager::make(std::shared_ptr<NEVPNPreferences> preferences) {
    if (!preferences) preferences = NEVPNPreferences::standard();
    return std::shared_ptr<NETunnelProviderManager>(
        new NETunnelProviderManager(std::move(preferences), newIdentifier(), NEVPNProfile::Type::tunnelProvider));
}

void NETunnelProviderManager::loadAllFromPreferences(LoadAllCompletion completion,
                                                     std::shared_ptr<NEVPNPreferences> preferences) {
    if (!preferences) preferences = NEVPNPreferences::standard();
    // The callback holds the store because the managers are built from it. A failure gives no
    // list, while a store without provider profiles gives an empty one.
    preferences->loadAll(NEVPNProfile::Type::tunnelProvider,
                         [preferences, completion = std::move(completion)](std::vector<NEVPNProfile> profiles,
                                                                           std::exception_ptr error) {
                             if (!completion) return;
                             if (error) {
                                 completion(std::nullopt, error);
                                 return;
                             }
                             Managers managers;
                             for (const auto& profile : profiles) {
                                 // Built directly because make would draw a new identifier.
                                 // Loading twice gives separate managers for one profile, whose
                                 // connection they share while it lives.
                                 auto manager = std::shared_ptr<NETunnelProviderManager>(new NETunnelProviderManager(
                                     preferences, profile.identifier, NEVPNProfile::Type::tunnelProvider));
                                 manager->assign(profile);
                                 managers.push_back(std::move(manager));
                             }
                             completion(std::move(managers), nullptr);
                         });
}

} // namespace platform
