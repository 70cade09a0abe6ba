/*
 * Gives the sync tests a real database in a temporary folder, a fake session, and ways to observe
 * notifications and log text. Stores ties the storages to one database, and its helpers write the
 * member and the settings lists that the code under test later reads. NotificationLog and LogMark
 * gather evidence from the moment they are created, so they must exist before the action being
 * tested. Work that hops through the main queue needs settle or runUntil before its results are
 * checked.
 */
#pragma once

#include "../../API/tests/APITestSupport.h"
#include "testsupport/MainQueueWait.h"

#include "Auth/UserSessionDataProvider.h"
#include "Core/NotificationNames.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/storage/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::synctest {

// A private folder per test with its own user defaults and database.
class TempFolder {
public:
    // The process id separates test processes running at the same time, and the counter separates
    // folders within one process: the first two in process 4242 end in 4242-1 and 4242-2. Process
    // ids are reused, so a folder left by an earlier run is removed first.
    TempFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("velmora-sync-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw when a file
        // cannot be removed.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The session as the refresh managers see it: a member is signed in when one is stored.
class FakeSession : public UserSessionDataProvider {
public:
    explicit FakeSession(std::shared_ptr<UsersStorage> users) : users(std::move(users)) {}
    std::shared_ptr<UsersStorageProtocol> sessionUsersStorage() const override { return users; }
    bool updatingUserLocation() const override { return updatingLocation.load(); }
    // Looked up from storage on each call, so signing in or out through the shared users store
    // changes the answer at once.
    SessionReadiness hasCheckedDSPCompliance() const override {
        return users->currentUser() ? SessionReadiness::ready : SessionReadiness::noUser;
    }

    std::shared_ptr<UsersStorage> users;
    // Atomic, so a test can flip it while another thread reads it.
    std::atomic<bool> updatingLocation{false};
};

// Records the names of the notifications posted while it lives (any thread).
class NotificationLog {
public:
    // The callback may run on any thread, hence the lock. It captures this object, which the mutex
    // member keeps from being copied or moved.
    NotificationLog()
        : token_(platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
              std::lock_guard lock(mutex_);
              names_.push_back(n.name);
          })) {}
    std::vector<std::string> names() const {
        // The copy is made under the lock, so the caller can walk through it while more
        // notifications arrive.
        std::lock_guard lock(mutex_);
        return names_;
    }
    size_t count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& each : names_) n += each == name ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        names_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    // Declared last so that the mutex and the list exist before the observer is registered, and so
    // that the token is destroyed before them.
    platform::ObserverToken token_;
};

// Suits work that is expected to happen, since it takes a condition and a limit. To show that
// nothing more happens, use settle, which runs for a set time.
inline bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

// Lets queued main-queue work (notification hops, continuations) run for a moment.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150)) { platform::RunLoop::runFor(time); }

// Counts matches that do not overlap: "aa" occurs twice in "aaaa", at 0 and 2. The needle must not
// be empty, because the search position moves on by its length.
inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

} // namespace velmora::synctest

namespace velmora::synctest {

// The log text written after the mark was taken. The logger of a test process stops rolling
// its files from the first mark on: a new file (by size, or by age on a virtual clock moved
// hours ahead) would reorder the text and delete the oldest file with the lines a test reads.
class LogMark {
public:
    LogMark() {
        const auto& sink = LogFactory::sharedLogger()->fileLogger();
        sink->setMaximumFileSize(0);
        sink->setRollingFrequency(0);
        // Buffered lines must reach the files before they are measured; otherwise older text would
        // later look as if it had been written after the mark.
        LogFactory::sharedLogger()->flush();
        for (const auto& file : files()) sizes_[file] = fileSize(file);
    }
    std::string since() const {
        LogFactory::sharedLogger()->flush();
        std::string text;
        for (const auto& file : files()) {
            auto known = sizes_.find(file);
            // A file that did not exist at the mark is read from its start. For a known file the
            // recorded size is the offset: with 100 bytes then and 140 now, the last 40 are
            // returned. The mark itself does not move, so a second call returns the same text plus
            // whatever was added.
            std::uintmax_t from = known == sizes_.end() ? 0 : known->second;
            // Binary mode keeps the offsets in line with the byte sizes taken from the file
            // system.
            std::ifstream in(file, std::ios::binary);
            std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The comparison also covers a file that is now shorter than at the mark, where substr
            // would throw.
            if (from < whole.size()) text += whole.substr(from);
        }
        return text;
    }

private:
    static std::vector<std::filesystem::path> files() {
        auto current = LogFactory::sharedLogger()->fileLogger()->currentLogFilePath();
        auto folder = current ? current->parent_path() : LogFactory::logsDirectory();
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        // With the error code, a folder that does not exist gives an empty list instead of an
        // exception.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
            if (entry.is_regular_file()) found.push_back(entry.path());
        }
        // Directory order is unspecified; sorting gives the joined text a stable order by path.
        std::sort(found.begin(), found.end());
        return found;
    }
    static std::uintmax_t fileSize(const std::filesystem::path& file) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        // A file whose size cannot be read counts as 0, so its whole content is later treated as
        // new.
        return ec ? 0 : size;
    }

    std::map<std::filesystem::path, std::uintmax_t> sizes_;
};

} // namespace velmora::synctest

#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalThreatBlockDNSServerStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"

namespace velmora::synctest {

// A real database in a private folder with the stores most tests read and write.
struct Stores {
    // The order of these members matters. The folder is created first and removed last, after the
    // database in it is gone, and the storages below need the database and users to be built
    // already.
    TempFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<LocalDatabase> database =
        std::make_shared<LocalDatabase>(LocalDatabase::Options{folder.path(), "com.quillon.macos.crewvane", defaults});
    std::shared_ptr<LocalUsersStorage> users = std::make_shared<LocalUsersStorage>(database);
    std::shared_ptr<LocalOrganizationSettingsStorage> organizationSettings =
        std::make_shared<LocalOrganizationSettingsStorage>(database);
    std::shared_ptr<LocalThreatBlockDNSServerStorage> threatBlockServers =
        std::make_shared<LocalThreatBlockDNSServerStorage>(database);
    std::shared_ptr<UserSettingsRepository> userSettings =
        std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));
    std::shared_ptr<DeviceSettingsRepository> deviceSettings =
        std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(database));
    // Shares the users store, so signIn and signOut also switch what the session reports.
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(users);

    // Stores a fixed member and posts nothing itself; a test that needs the login notification
    // posts it separately.
    void signIn(std::optional<UserLocation> location = std::nullopt) {
        B2BUser member("member-1", std::string("Member"), std::string("m@example.com"), std::nullopt, std::move(location),
                       std::string("LT"), false);
        database->write([&](DatabaseConnection* c) { users->replaceUser(c, member); });
    }
    void signOut() {
        database->write([&](DatabaseConnection* c) { users->deleteAll(c); });
    }
    void storeSettings(const std::vector<OrganizationSetting>& settings) {
        database->write([&](DatabaseConnection* c) { organizationSettings->replaceOrganizationSettings(c, settings); });
    }
    // Writes the acknowledged list, which is kept apart from the current one written by
    // storeSettings. Differences between the two are what a pending change is made of.
    void acknowledge(const std::vector<OrganizationSetting>& settings) {
        database->write([&](DatabaseConnection* c) { organizationSettings->replaceAcknowledgedOrganizationSettings(c, settings); });
    }
};

// The type and group are fixed filler. Passing nullopt gives a record that has an identifier but
// no value, which lookups treat differently from a missing record followed by a later match.
inline OrganizationSetting setting(const std::string& identifier, std::optional<std::string> value) {
    return OrganizationSetting(identifier, std::string("boolean"), std::string("security"), std::nullopt, std::move(value));
}

} // namespace velmora::synctest
