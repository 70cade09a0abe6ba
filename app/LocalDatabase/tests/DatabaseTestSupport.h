#pragma once

#include "LocalDatabase/DatabaseLog.h"
#include "LocalDatabase/LocalDatabase.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/base/PlatformLog.h"
#include "platform/storage/UserDefaults.h"
#include "Core/Logger/VPNWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

// Collects the error lines the database, the platform and the VPN logger write while it lives.
class LogCapture {
    class VPNErrors final : public VPNWrapperLogger {
    public:
        explicit VPNErrors(LogCapture* owner) : owner_(owner) {}
        void info(const std::string&) override {}
        void debug(const std::string&) override {}
        void error(const std::string& message) override { owner_->add(message); }

    private:
        LogCapture* owner_;
    };

public:
    LogCapture() {
        VPNWrapper::setLogger(std::make_shared<VPNErrors>(this));
        DatabaseLog::setHandler([this](DatabaseLog::Level level, const std::string& text) {
            if (level == DatabaseLog::Level::error) add(text);
        });
        platform::PlatformLog::setHandler([this](platform::PlatformLog::Level level, const std::string& text) {
            if (level == platform::PlatformLog::Level::error) add(text);
        });
    }
    ~LogCapture() {
        VPNWrapper::setLogger(nullptr);
        DatabaseLog::setHandler(nullptr);
        platform::PlatformLog::setHandler(nullptr);
    }

    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    void add(const std::string& text) {
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
};

// Records the names of every notification posted while it lives.
class NotificationRecorder {
public:
    NotificationRecorder()
        : token_(platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
              std::lock_guard lock(mutex_);
              names_.push_back(n.name);
          })) {}

    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        names_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    platform::ObserverToken token_;
};

// A private application-support folder per test, with the database over it.
class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest() {
        static std::atomic<int> counter{0};
        support_ = std::filesystem::temp_directory_path() /
                   ("velmora-db-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(support_);
        std::filesystem::create_directories(support_);
        defaults_ = std::make_shared<platform::UserDefaults>(support_ / "defaults.json");
    }
    ~DatabaseTest() override {
        database_.reset();
        // The settings write what they still hold as they go: that must happen before the
        // folder is removed, or it makes the folder again and it stays behind.
        defaults_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(support_, ignored);
    }

    LocalDatabase::Options options() const { return {support_, "com.quillon.macos.crewvane", defaults_}; }
    std::shared_ptr<LocalDatabase> database() {
        if (!database_) database_ = std::make_shared<LocalDatabase>(options());
        return database_;
    }
    // Drops the database object (as a new process would start) and makes a new one.
    std::shared_ptr<LocalDatabase> reopen() {
        database_.reset();
        return database();
    }
    std::filesystem::path folder() const { return support_ / "com.quillon.macos.crewvane"; }
    std::filesystem::path file() const { return folder() / "default.realm"; }

    // How many rows a table holds, straight from the file.
    int64_t rowCount(const std::string& table) {
        auto connection = database()->connection();
        auto& count = connection->prepare("SELECT count(*) FROM \"" + table + "\"");
        int64_t rows = count.step() ? count.int64(0) : -1;
        count.reset();
        return rows;
    }

    std::filesystem::path support_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<LocalDatabase> database_;
};

} // namespace velmora::testing
