#include "Core/WindowMetricsProvider.h"

#include <mutex>

namespace velmora {

namespace {
std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<const WindowMetricsProvider>& slot() {
    static std::shared_ptr<const WindowMetricsProvider> provider;
    return provider;
}
} // namespace

void WindowMetricsProvider::install(std::shared_ptr<const WindowMetricsProvider> provider) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(provider);
}

std::shared_ptr<const WindowMetricsProvider> WindowMetricsProvider::installed() {
    std::lock_guard lock(slotMutex());
    return slot();
}

} // namespace velmora
