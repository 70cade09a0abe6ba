#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"

#include <mutex>

namespace alwayson {

namespace {
std::mutex mutex;
std::shared_ptr<AlwaysOnVPNHelperLogger> packageLogger;
std::string serviceName;
std::string bundleIdentifier;
} // namespace

void AlwaysOnVPNHelperPackage::setLogger(std::shared_ptr<AlwaysOnVPNHelperLogger> logger) {
    std::lock_guard lock(mutex);
    packageLogger = std::move(logger);
}

std::shared_ptr<AlwaysOnVPNHelperLogger> AlwaysOnVPNHelperPackage::logger() {
    std::lock_guard lock(mutex);
    return packageLogger;
}

std::string AlwaysOnVPNHelperPackage::helperMachServiceName() {
    std::lock_guard lock(mutex);
    return serviceName;
}

void AlwaysOnVPNHelperPackage::setHelperMachServiceName(std::string name) {
    std::lock_guard lock(mutex);
    serviceName = std::move(name);
}

std::string AlwaysOnVPNHelperPackage::appBundleIdentifier() {
    std::lock_guard lock(mutex);
    return bundleIdentifier;
}

void AlwaysOnVPNHelperPackage::setAppBundleIdentifier(std::string identifier) {
    std::lock_guard lock(mutex);
    bundleIdentifier = std::move(identifier);
}

void AlwaysOnVPNHelperPackage::info(const std::string& message) {
    if (auto l = logger()) l->info(message);
}
void AlwaysOnVPNHelperPackage::debug(const std::string& message) {
    if (auto l = logger()) l->debug(message);
}
void AlwaysOnVPNHelperPackage::error(const std::string& message) {
    if (auto l = logger()) l->error(message);
}

} // namespace alwayson
