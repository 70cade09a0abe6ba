#pragma once

#include "platform/tunnels/NEScriptableBackend.h"
#include "testsupport/MainQueueWait.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/concurrency/RunLoop.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// A fresh VPN preferences store in a folder of its own, installed as the standard store for
// as long as the object lives, with a scriptable tunnel backend behind its connections.
class VPNTestStore {
public:
    VPNTestStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-vpnstore.XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        store = platform::NEVPNPreferences::make(folder / "VPNPreferences.json");
        scenario = platform::NEScriptableBackend::Scenario::make();
        store->setBackendFactory(scenario->factory());
        platform::NEVPNPreferences::setStandard(store);
    }
    ~VPNTestStore() {
        platform::NEVPNPreferences::setStandard(nullptr);
        // A write still queued would make the folder again once it is gone.
        store->waitForWrites();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    VPNTestStore(const VPNTestStore&) = delete;
    VPNTestStore& operator=(const VPNTestStore&) = delete;

    std::filesystem::path folder;
    std::shared_ptr<platform::NEVPNPreferences> store;
    std::shared_ptr<platform::NEScriptableBackend::Scenario> scenario;
};

// Runs the main queue until the predicate holds; false after the (real-time) limit, which is
// generous because a loaded CI machine can take seconds to schedule the SDK queues.
inline bool waitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

} // namespace testsupport
