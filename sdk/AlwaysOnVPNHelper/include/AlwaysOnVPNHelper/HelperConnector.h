#pragma once

#include "AlwaysOnVPNHelper/AppConnection.h"
#include "AlwaysOnVPNHelper/HelperConnection.h"
#include "AlwaysOnVPNHelper/HelperInstaller.h"

#include "platform/concurrency/DispatchQueue.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace alwayson {

class HelperConnectorProtocol {
public:
    virtual ~HelperConnectorProtocol() = default;
    // The proxy of a helper that answered, or none.
    virtual void connect(std::function<void(std::shared_ptr<HelperConnection>)> completion) = 0;
};

// Opens the link to the helper and proves it answers by asking for its version. The
// helper is installed only when it is absent (its socket is missing or nobody listens
// on it), at most once per run of the application. A helper that is there but refuses
// this user (not in its allowed group) is reported once in the log and never leads to
// an installation, so no administrator prompt is shown for it. Nor does a socket this
// process may not connect to (its session lacks the socket's group): the application is
// told (AppConnection::helperNotPermitted) and every request fails at once.
//
// When a working link ends, the application is told (AppConnection::helperConnectionLost)
// and the connector watches the socket, every returnCheckInterval, for the helper to come
// back: it then reconnects on its own (never installing) and hands the application the
// status the helper reports, so the shown state follows the helper again without waiting
// for the next request.
class HelperConnector : public HelperConnectorProtocol, public std::enable_shared_from_this<HelperConnector> {
public:
    // The helper must answer as the user peerUser (root for the installed daemon; a test's
    // in-process helper runs as the test's user): a socket served by anyone else is refused.
    static std::shared_ptr<HelperConnector> make(std::filesystem::path socketPath, std::shared_ptr<HelperInstallerProtocol> installer,
                                                 std::weak_ptr<AppConnection> app,
                                                 std::chrono::milliseconds answerTimeout = std::chrono::seconds(10),
                                                 uid_t peerUser = 0,
                                                 std::chrono::milliseconds returnCheckInterval = std::chrono::seconds(2));

    void connect(std::function<void(std::shared_ptr<HelperConnection>)> completion) override;
    void invalidate();

private:
    enum class Outcome { answered, absent, refused, forbidden };
    using FollowUp = std::function<void(Outcome, std::optional<std::string>)>;

    HelperConnector(std::filesystem::path socketPath, std::shared_ptr<HelperInstallerProtocol> installer,
                    std::weak_ptr<AppConnection> app, std::chrono::milliseconds answerTimeout, uid_t peerUser,
                    std::chrono::milliseconds returnCheckInterval);
    void openConnection(FollowUp followUp);
    // On queue_: the working link ended.
    void linkLost();
    void scheduleReturnCheck();
    void checkReturn();
    void reportStatus(const std::shared_ptr<HelperConnection>& proxy);
    void firstAttempt(Outcome outcome, std::optional<std::string> version);
    void finish(std::shared_ptr<HelperConnection> proxy);
    bool listenerPresent() const;

    std::filesystem::path socketPath_;
    std::shared_ptr<HelperInstallerProtocol> helperInstaller_;
    std::weak_ptr<AppConnection> app_;
    std::chrono::milliseconds answerTimeout_;
    uid_t peerUser_;
    std::chrono::milliseconds returnCheckInterval_;
    platform::QueuePtr queue_;

    std::mutex mutex_;
    std::optional<std::string> helperVersion_;
    platform::IpcConnectionPtr connection_;
    std::shared_ptr<HelperConnection> serviceProxy_;
    bool installedThisRun_ = false;
    bool connecting_ = false;
    std::vector<std::function<void(std::shared_ptr<HelperConnection>)>> waiting_;
    bool refusalLogged_ = false;
    bool forbiddenReported_ = false;
    // A working link ended: the helper's status is fetched on the next link that answers.
    bool statusStale_ = false;
    bool watchingForReturn_ = false;
};

} // namespace alwayson
