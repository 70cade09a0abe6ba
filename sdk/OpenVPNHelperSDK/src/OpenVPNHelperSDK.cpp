#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"

#include <mutex>

namespace openvpnhelper {

namespace {
struct SdkState {
    std::mutex mutex;
    std::shared_ptr<OpenVPNHelperSDKLogger> logger;
    std::string helperMachServiceName;
    std::string appName;
    std::string appBundleIdentifier;
};
SdkState& state() {
    static SdkState* s = new SdkState;
    return *s;
}
} // namespace

std::shared_ptr<OpenVPNHelperSDKLogger> OpenVPNHelperSDK::logger() {
    std::lock_guard lock(state().mutex);
    return state().logger;
}

void OpenVPNHelperSDK::setLogger(std::shared_ptr<OpenVPNHelperSDKLogger> logger) {
    std::lock_guard lock(state().mutex);
    state().logger = std::move(logger);
}

std::string OpenVPNHelperSDK::helperMachServiceName() {
    std::lock_guard lock(state().mutex);
    return state().helperMachServiceName;
}

void OpenVPNHelperSDK::setHelperMachServiceName(std::string name) {
    std::lock_guard lock(state().mutex);
    state().helperMachServiceName = std::move(name);
}

std::string OpenVPNHelperSDK::appName() {
    std::lock_guard lock(state().mutex);
    return state().appName;
}

void OpenVPNHelperSDK::setAppName(std::string name) {
    std::lock_guard lock(state().mutex);
    state().appName = std::move(name);
}

std::string OpenVPNHelperSDK::appBundleIdentifier() {
    std::lock_guard lock(state().mutex);
    return state().appBundleIdentifier;
}

void OpenVPNHelperSDK::setAppBundleIdentifier(std::string identifier) {
    std::lock_guard lock(state().mutex);
    state().appBundleIdentifier = std::move(identifier);
}

void OpenVPNHelperSDK::info(const std::string& message) {
    if (auto l = logger()) l->info(message);
}

void OpenVPNHelperSDK::debug(const std::string& message) {
    if (auto l = logger()) l->debug(message);
}

void OpenVPNHelperSDK::error(const std::string& message) {
    if (auto l = logger()) l->error(message);
}

} // namespace openvpnhelper
