#pragma once

#include "platform/concurrency/AnyCancellable.h"
#include "platform/concurrency/DispatchQueue.h"

#include <atomic>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// How a stream of values ended: finished, or failed with an error.
struct Completion {
    std::exception_ptr error;

    bool isFinished() const { return !error; }
    static Completion finished() { return {}; }
    static Completion failure(std::exception_ptr e) { return {std::move(e)}; }
};

template <typename T>
struct Subscriber {
    std::function<void(const T&)> receiveValue;
    std::function<void(const Completion&)> receiveCompletion;
};

namespace detail {

// Lets deliveries through until closed. Closing waits for a delivery in progress on another
// thread, so once cancel() has returned no further value arrives; a delivery may close its
// own gate (re-entry on the same thread is allowed).
class Gate {
public:
    template <typename F>
    void pass(F&& deliver) {
        std::lock_guard lock(mutex_);
        if (open_) {
            deliver();
        }
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Delivers a completion and closes, so nothing follows it.
    template <typename F>
    void finish(F&& deliver) {
        std::lock_guard lock(mutex_);
        if (open_) {
            open_ = false;
            deliver();
        }
    }

private:
    std::recursive_mutex mutex_;
    bool open_ = true;
};

inline void complete(const std::function<void(const Completion&)>& handler, const Completion& completion) {
    if (handler) {
        handler(completion);
    }
}

} // namespace detail

// A stream of values that subscribers observe, with the operators the system uses.
// Values reach a subscriber on the thread that sends them unless receiveOn (or debounce)
// moves them to a queue; one subscriber never receives two values at the same time.
// Subscribing returns an AnyCancellable: the subscription ends when it is cancelled or destroyed.
template <typename T>
class Publisher {
public:
    using Output = T;
    using SubscribeFunction = std::function<AnyCancellable(Subscriber<T>)>;

    explicit Publisher(SubscribeFunction subscribe) : subscribe_(std::move(subscribe)) {}

    AnyCancellable subscribe(Subscriber<T> subscriber) const {
        if (!subscriber.receiveValue) {
            subscriber.receiveValue = [](const T&) {};
        }
        return subscribe_(std::move(subscriber));
    }

    [[nodiscard]] AnyCancellable sink(std::function<void(const T&)> receiveValue,
                                      std::function<void(const Completion&)> receiveCompletion = {}) const {
        return subscribe(Subscriber<T>{std::move(receiveValue), std::move(receiveCompletion)});
    }

    Publisher eraseToAnyPublisher() const { return *this; }

    template <typename F>
    auto map(F transform) const {
        using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
        auto upstream = subscribe_;
        return Publisher<U>([upstream, transform](Subscriber<U> down) {
            return upstream(Subscriber<T>{
                [down, transform](const T& value) mutable { down.receiveValue(transform(value)); },
                down.receiveCompletion});
        });
    }

    Publisher filter(std::function<bool(const T&)> isIncluded) const {
        auto upstream = subscribe_;
        return Publisher([upstream, isIncluded](Subscriber<T> down) {
            return upstream(Subscriber<T>{[down, isIncluded](const T& value) {
                                              if (isIncluded(value)) {
                                                  down.receiveValue(value);
                                              }
                                          },
                                          down.receiveCompletion});
        });
    }

    // Leaves out the first count values of each subscription.
    Publisher dropFirst(size_t count = 1) const {
        auto upstream = subscribe_;
        return Publisher([upstream, count](Subscriber<T> down) {
            auto seen = std::make_shared<std::atomic<size_t>>(0);
            return upstream(Subscriber<T>{[down, seen, count](const T& value) {
                                              if (seen->fetch_add(1) >= count) {
                                                  down.receiveValue(value);
                                              }
                                          },
                                          down.receiveCompletion});
        });
    }

    // Leaves out a value that equals the one delivered just before it.
    Publisher removeDuplicates() const
        requires std::equality_comparable<T>
    {
        return removeDuplicates([](const T& a, const T& b) { return a == b; });
    }
    Publisher removeDuplicates(std::function<bool(const T&, const T&)> isDuplicate) const {
        auto upstream = subscribe_;
        return Publisher([upstream, isDuplicate](Subscriber<T> down) {
            struct Last {
                std::mutex mutex;
                std::optional<T> value;
            };
            auto last = std::make_shared<Last>();
            return upstream(Subscriber<T>{[down, last, isDuplicate](const T& value) {
                                              {
                                                  std::lock_guard lock(last->mutex);
                                                  if (last->value && isDuplicate(*last->value, value)) {
                                                      return;
                                                  }
                                                  last->value = value;
                                              }
                                              down.receiveValue(value);
                                          },
                                          down.receiveCompletion});
        });
    }

    // The values of both, as they come. Finishes when both have finished; fails with the
    // first failure.
    Publisher merge(const Publisher& other) const {
        auto first = subscribe_;
        auto second = other.subscribe_;
        return Publisher([first, second](Subscriber<T> down) {
            struct Merge {
                detail::Gate gate;
                std::mutex mutex;
                int running = 2;
            };
            auto state = std::make_shared<Merge>();
            auto onValue = [down, state](const T& value) { state->gate.pass([&] { down.receiveValue(value); }); };
            auto onCompletion = [down, state](const Completion& completion) {
                if (completion.isFinished()) {
                    std::lock_guard lock(state->mutex);
                    if (--state->running > 0) {
                        return;
                    }
                }
                state->gate.finish([&] { detail::complete(down.receiveCompletion, completion); });
            };
            auto a = std::make_shared<AnyCancellable>(first(Subscriber<T>{onValue, onCompletion}));
            auto b = std::make_shared<AnyCancellable>(second(Subscriber<T>{onValue, onCompletion}));
            return AnyCancellable([state, a, b] {
                state->gate.close();
                a->cancel();
                b->cancel();
            });
        });
    }

    // Delivers a value on the queue only once no newer value has come for the interval
    // (timed on the shared clock). A pending value is delivered before the completion.
    Publisher debounce(Duration interval, QueuePtr queue = DispatchQueue::main()) const {
        auto upstream = subscribe_;
        return Publisher([upstream, interval, queue](Subscriber<T> down) {
            struct Debounce {
                detail::Gate gate;
                std::mutex mutex;
                std::optional<T> latest;
                WorkItemPtr pending;
            };
            auto state = std::make_shared<Debounce>();
            auto deliverLatest = [state, down] {
                std::optional<T> value;
                {
                    std::lock_guard lock(state->mutex);
                    value = std::exchange(state->latest, std::nullopt);
                    state->pending = nullptr;
                }
                if (value) {
                    state->gate.pass([&] { down.receiveValue(*value); });
                }
            };
            auto upstreamCancellable = std::make_shared<AnyCancellable>(upstream(Subscriber<T>{
                [state, queue, interval, deliverLatest](const T& value) {
                    std::lock_guard lock(state->mutex);
                    if (state->pending) {
                        state->pending->cancel();
                    }
                    state->latest = value;
                    state->pending = queue->asyncAfter(interval, deliverLatest);
                },
                [state, queue, down, deliverLatest](const Completion& completion) {
                    {
                        std::lock_guard lock(state->mutex);
                        if (state->pending) {
                            state->pending->cancel();
                        }
                    }
                    queue->async([state, down, deliverLatest, completion] {
                        deliverLatest();
                        state->gate.finish([&] { detail::complete(down.receiveCompletion, completion); });
                    });
                }}));
            return AnyCancellable([state, upstreamCancellable] {
                state->gate.close();
                upstreamCancellable->cancel();
                std::lock_guard lock(state->mutex);
                if (state->pending) {
                    state->pending->cancel();
                    state->pending = nullptr;  // the item's block holds the state
                }
                state->latest.reset();
            });
        });
    }

    // Delivers values and the completion on the queue, in the order they came.
    Publisher receiveOn(QueuePtr queue) const {
        auto upstream = subscribe_;
        return Publisher([upstream, queue](Subscriber<T> down) {
            auto gate = std::make_shared<detail::Gate>();
            auto upstreamCancellable = std::make_shared<AnyCancellable>(upstream(Subscriber<T>{
                [gate, queue, down](const T& value) {
                    queue->async([gate, down, value] { gate->pass([&] { down.receiveValue(value); }); });
                },
                [gate, queue, down](const Completion& completion) {
                    queue->async([gate, down, completion] {
                        gate->finish([&] { detail::complete(down.receiveCompletion, completion); });
                    });
                }}));
            return AnyCancellable([gate, upstreamCancellable] {
                gate->close();
                upstreamCancellable->cancel();
            });
        });
    }

private:
    SubscribeFunction subscribe_;
};

} // namespace platform
