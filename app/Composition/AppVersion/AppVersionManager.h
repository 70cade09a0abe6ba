#pragma once

#include "Core/AppVersionCheck.h"
#include "Core/Logger/LineLogger.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"

#include "platform/concurrency/NotificationCenter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The immediate refresh of the version check: dropped while one is running.
class AppVersionCheckRefreshing {
public:
    virtual ~AppVersionCheckRefreshing() = default;
    virtual void refreshNow() = 0;
};

// What a critical version needs of the session: whether a member is stored, and the sign-out.
class AppVersionSession {
public:
    virtual ~AppVersionSession() = default;
    virtual bool hasStoredMember() const = 0;
    virtual void logout(bool initiatedByUser) = 0;
};

// Turns the stored verdict of the service into the version status: supported, warning
// or critical. A critical status signs the member out; every change is posted as
// appVersionStatusDidChangeKey. The status lives on the main queue: the check
// notification is handed there when it is posted on another thread.
class AppVersionManager : public std::enable_shared_from_this<AppVersionManager> {
public:
    // currentVersion: the running version ("0.0.0" when the bundle has none).
    static std::shared_ptr<AppVersionManager> create(std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                                                     std::shared_ptr<AppVersionCheckRefreshing> updateManager,
                                                     std::shared_ptr<AppVersionSession> userSessionManager,
                                                     std::optional<std::string> currentVersion,
                                                     std::shared_ptr<LineLogger> logger = LineLogger::shared());
    virtual ~AppVersionManager();

    AppVersionCheck::Status status() const { return status_.load(); }

    virtual void appVersionCheckDidChange();
    virtual void refreshOnLaunch();
    virtual AppVersionCheck::Status computeStatus() const;

    // The running version of this program: the main bundle's short version, else "0.0.0".
    static std::string bundleVersion();

protected:
    AppVersionManager(std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                      std::shared_ptr<AppVersionCheckRefreshing> updateManager,
                      std::shared_ptr<AppVersionSession> userSessionManager, std::string currentVersion,
                      std::shared_ptr<LineLogger> logger);

private:
    void setStatus(AppVersionCheck::Status status);

    std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository_;
    std::shared_ptr<AppVersionCheckRefreshing> updateManager_;
    std::shared_ptr<AppVersionSession> userSessionManager_;
    std::string currentVersion_;
    std::shared_ptr<LineLogger> logger_;
    std::atomic<AppVersionCheck::Status> status_{AppVersionCheck::Status::supported};
};

} // namespace velmora
