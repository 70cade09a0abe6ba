#pragma once

#include "platform/DispatchQueue.h"
#include "platform/NETunnelBackend.h"
#include "platform/NEVPNProfile.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class NEVPNConnection;

// The system's VPN preferences: the saved profiles of this user, kept in one JSON file
// readable only by its owner (it may hold tunnel keys; its contents are never logged).
// load, save and remove answer on a private thread of the store, never on the caller's
// queue, so a caller may block its own queue until the answer arrives.
class NEVPNPreferences : public std::enable_shared_from_this<NEVPNPreferences> {
public:
    enum class Operation { load, save, remove };
    using BackendFactory = std::function<std::shared_ptr<NETunnelBackend>(const NEVPNProfile&)>;
    using ErrorCompletion = std::function<void(std::exception_ptr)>;

    static std::shared_ptr<NEVPNPreferences> make(std::filesystem::path file);
    // The store of this user ("VPNPreferences.json" in the application-support folder of
    // the main bundle's identifier), unless replaced.
    static std::shared_ptr<NEVPNPreferences> standard();
    static void setStandard(std::shared_ptr<NEVPNPreferences> preferences);
    static std::filesystem::path defaultFile();

    ~NEVPNPreferences();
    NEVPNPreferences(const NEVPNPreferences&) = delete;
    NEVPNPreferences& operator=(const NEVPNPreferences&) = delete;

    void loadAll(std::optional<NEVPNProfile::Type> type,
                 std::function<void(std::vector<NEVPNProfile>, std::exception_ptr)> completion);
    void load(const std::string& identifier,
              std::function<void(std::optional<NEVPNProfile>, std::exception_ptr)> completion);
    // Refuses (NEVPNError::configurationInvalid) a profile without a protocol, a provider
    // profile without a provider bundle identifier, an IKEv2 profile without a server.
    void save(const NEVPNProfile& profile, ErrorCompletion completion);
    void remove(const std::string& identifier, ErrorCompletion completion);

    // The saved profile now, read on the caller's thread (for connections).
    std::optional<NEVPNProfile> savedProfile(const std::string& identifier) const;
    // The one connection of a profile identifier, created on first use.
    std::shared_ptr<NEVPNConnection> connection(const std::string& identifier);

    void setBackendFactory(BackendFactory factory);
    BackendFactory backendFactory() const;
    // The standard backends: IKEv2 profiles -> NEIKEv2Backend, provider profiles -> NEPacketTunnelBackend.
    static BackendFactory defaultBackendFactory();

    // Makes the next operation of that kind answer with the error (tests of callers).
    void failNext(Operation operation, std::exception_ptr error);
    // How many load, save and remove calls have been answered.
    size_t operationCount() const;

    const std::filesystem::path& file() const { return file_; }

private:
    explicit NEVPNPreferences(std::filesystem::path file);
    void readFile();
    bool writeFileLocked();
    std::exception_ptr takeFault(Operation operation);
    void answer(std::function<void()> block);

    std::filesystem::path file_;
    QueuePtr completionQueue_;
    mutable std::mutex mutex_;
    std::map<std::string, NEVPNProfile> profiles_;
    std::vector<std::string> order_;
    std::map<std::string, std::weak_ptr<NEVPNConnection>> connections_;
    std::map<Operation, std::vector<std::exception_ptr>> faults_;
    BackendFactory backendFactory_;
    size_t operationCount_ = 0;
};

} // namespace platform
