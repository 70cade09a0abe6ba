#pragma once

#include "VPN/IPAddressProvider.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/Promise.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// One lookup of a connection's public and internal address. The public lookup runs
// first (three runs at most), then the internal one (three runs at most); neither fails
// the task: a public address that cannot be had reads as the localized "unavailable",
// an internal one as none. The completion runs once, on the main queue, unless the owner
// set canceled meanwhile; nothing in flight is stopped by it.
class IPAddressTask : public std::enable_shared_from_this<IPAddressTask> {
public:
    using Completion = std::function<void(std::optional<std::string> publicIp, std::optional<std::string> internalIp)>;

    static std::shared_ptr<IPAddressTask> make(std::shared_ptr<IPAddressProvider> ipProvider,
                                               clientapi::ServerProtocol serverProtocol, Completion completion);

    // Begins both lookups and returns at once. Called once.
    void start();

    // Set and read on the main queue.
    bool canceled() const { return canceled_; }
    void setCanceled(bool canceled) { canceled_ = canceled; }

    clientapi::ServerProtocol serverProtocol() const { return serverProtocol_; }

    // Runs body; when its promise fails with anything but a cancellation and fewer than
    // maximumRetryCount runs were made, waits the delay (on the global queue) and runs it
    // again. maximumRetryCount is the number of runs in all.
    template <typename T>
    static platform::Promise<T> attemptWithRetry(int maximumRetryCount, platform::Duration delayBeforeRetry,
                                                 std::function<platform::Promise<T>()> body);

private:
    IPAddressTask(std::shared_ptr<IPAddressProvider> ipProvider, clientapi::ServerProtocol serverProtocol,
                  Completion completion)
        : ipProvider_(std::move(ipProvider)), serverProtocol_(serverProtocol), completion_(std::move(completion)) {}

    std::shared_ptr<IPAddressProvider> ipProvider_;
    clientapi::ServerProtocol serverProtocol_;
    std::atomic<bool> canceled_{false};
    Completion completion_;
};

namespace detail {
template <typename T>
void attemptOnce(const std::shared_ptr<int>& counter, int maximumRetryCount, platform::Duration delay,
                 const std::function<platform::Promise<T>()>& body, platform::Seal<T> seal) {
    ++*counter;
    platform::Promise<T> promise = [&] {
        try {
            return body();
        } catch (...) {
            return platform::Promise<T>::rejected(std::current_exception());
        }
    }();
    promise.state()->observe([counter, maximumRetryCount, delay, body, seal](const typename platform::Promise<T>::Result& result) {
        if (result.index() == 0) {
            if constexpr (std::is_void_v<T>) {
                seal.fulfill();
            } else {
                seal.fulfill(std::get<0>(result));
            }
            return;
        }
        auto error = std::get<1>(result);
        if (platform::isCancelled(error) || *counter >= maximumRetryCount) {
            seal.reject(error);
            return;
        }
        platform::DispatchQueue::global()->asyncAfter(delay, [counter, maximumRetryCount, delay, body, seal] {
            attemptOnce<T>(counter, maximumRetryCount, delay, body, seal);
        });
    });
}
} // namespace detail

template <typename T>
platform::Promise<T> IPAddressTask::attemptWithRetry(int maximumRetryCount, platform::Duration delayBeforeRetry,
                                                     std::function<platform::Promise<T>()> body) {
    auto [promise, seal] = platform::Promise<T>::pending();
    detail::attemptOnce<T>(std::make_shared<int>(0), maximumRetryCount, delayBeforeRetry, body, seal);
    return promise;
}

} // namespace velmora
