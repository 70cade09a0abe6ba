#include "Core/Logger/VPNWrapper.h"

#include <mutex>

namespace velmora {

namespace {
std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<VPNWrapperLogger>& slot() {
    static std::shared_ptr<VPNWrapperLogger> logger;
    return logger;
}
} // namespace

std::shared_ptr<VPNWrapperLogger> VPNWrapper::logger() {
    std::lock_guard lock(slotMutex());
    return slot();
}

void VPNWrapper::setLogger(std::shared_ptr<VPNWrapperLogger> logger) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(logger);
}

void VPNWrapper::info(const std::string& message) {
    if (auto target = logger()) target->info(message);
}

void VPNWrapper::debug(const std::string& message) {
    if (auto target = logger()) target->debug(message);
}

void VPNWrapper::error(const std::string& message) {
    if (auto target = logger()) target->error(message);
}

} // namespace velmora
