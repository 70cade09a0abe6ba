#pragma once

#include "VPN/IPAddressProvider.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// An address source whose answers the test settles: each call is recorded with the
// resolver of the promise it handed out.
class ScriptedIPProvider final : public IPAddressProvider {
public:
    platform::Promise<std::string> publicIP() override {
        auto [promise, seal] = platform::Promise<std::string>::pending();
        std::lock_guard lock(mutex_);
        calls.push_back("public");
        if (publicAnswer) {
            seal.fulfill(*publicAnswer);
        } else {
            publicSeals.push_back(seal);
        }
        return promise;
    }
    platform::Promise<std::string> internalIP(clientapi::ServerProtocol protocol) override {
        auto [promise, seal] = platform::Promise<std::string>::pending();
        std::lock_guard lock(mutex_);
        calls.push_back("internal");
        protocols.push_back(protocol);
        if (internalAnswer) {
            seal.fulfill(*internalAnswer);
        } else {
            internalSeals.push_back(seal);
        }
        return promise;
    }

    std::vector<std::string> callList() const {
        std::lock_guard lock(mutex_);
        return calls;
    }
    size_t pendingPublic() const {
        std::lock_guard lock(mutex_);
        return publicSeals.size();
    }
    size_t pendingInternal() const {
        std::lock_guard lock(mutex_);
        return internalSeals.size();
    }
    void answerPublic(const std::string& value) { take(publicSeals).fulfill(value); }
    void failPublic() { take(publicSeals).reject(std::runtime_error("no answer")); }
    void answerInternal(const std::string& value) { take(internalSeals).fulfill(value); }
    void failInternal() { take(internalSeals).reject(std::runtime_error("no interface")); }

    // Forgets the answers still owed, so lookups left waiting at the end of a test (and
    // what they hold) go away.
    void dropPending() {
        std::lock_guard lock(mutex_);
        publicSeals.clear();
        internalSeals.clear();
    }

    // When set, calls are answered at once.
    std::optional<std::string> publicAnswer;
    std::optional<std::string> internalAnswer;
    std::vector<clientapi::ServerProtocol> protocols;

private:
    platform::Seal<std::string> take(std::vector<platform::Seal<std::string>>& seals) {
        std::lock_guard lock(mutex_);
        auto seal = seals.front();
        seals.erase(seals.begin());
        return seal;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls;
    std::vector<platform::Seal<std::string>> publicSeals;
    std::vector<platform::Seal<std::string>> internalSeals;
};

} // namespace velmora::testing
