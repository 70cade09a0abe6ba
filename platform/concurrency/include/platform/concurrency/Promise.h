#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/PromiseCancelledError.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A value that arrives later, or an error instead.
//
//   Promise<int>([](Seal<int> seal) { startWork([seal](int v) { seal.fulfill(v); }); })
//       .then([](int v) { return fetchName(v); })   // a returned promise is waited for
//       .map([](const std::string& s) { return s.size(); })
//       .done([](size_t n) { ... })
//       .catchError([](std::exception_ptr e) { ... });
//
// Handlers run on the main queue unless a queue is named (a null queue runs them at once on
// the thread that settles the promise). A handler that throws rejects the promise it returns.
// Rejections pass through then/map/done untouched; recover and catchError handle them; by
// default both leave cancellations (isCancelled) alone, the way a cancelled operation is not
// an error to show. A promise settles once; later attempts are ignored.
template <typename T>
class Promise;
template <typename T>
class Seal;

enum class CatchPolicy { allErrors, allErrorsExceptCancellation };

namespace detail {

struct Unit {};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <typename T>
struct IsPromise : std::false_type {};
template <typename T>
struct IsPromise<Promise<T>> : std::true_type {
    using Value = T;
};

template <typename R>
struct Flattened {
    using type = R;
};
template <typename T>
struct Flattened<Promise<T>> {
    using type = T;
};

template <typename T, typename F>
struct CallResultOf {
    using type = std::invoke_result_t<F&, const T&>;
};
template <typename F>
struct CallResultOf<void, F> {
    using type = std::invoke_result_t<F&>;
};

template <typename T>
class PromiseState {
public:
    using Result = std::variant<Stored<T>, std::exception_ptr>;
    using Handler = std::function<void(const Result&)>;

    // False when the state was already settled.
    bool resolve(Result result) {
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(mutex_);
            if (result_) {
                return false;
            }
            result_ = std::move(result);
            handlers.swap(handlers_);
        }
        // The result never changes once set, so it can be read without the lock.
        for (auto& handler : handlers) {
            handler(*result_);
        }
        return true;
    }

    // Runs the handler with the result, at once when settled, else when it settles.
    void observe(Handler handler) {
        {
            std::lock_guard lock(mutex_);
            if (!result_) {
                handlers_.push_back(std::move(handler));
                return;
            }
        }
        handler(*result_);
    }

    std::optional<Result> snapshot() const {
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Result> result_;
    std::vector<Handler> handlers_;
};

inline void runOn(const QueuePtr& queue, std::function<void()> block) {
    if (queue) {
        queue->async(std::move(block));
    } else {
        block();
    }
}

template <typename T, typename F>
decltype(auto) callWith(F& f, const Stored<T>& value) {
    if constexpr (std::is_void_v<T>) {
        (void)value;
        return f();
    } else {
        return f(value);
    }
}

// Settles out with what call() gives: a value, nothing (void), a promise to wait for
// (when Flatten), or the error it throws.
template <bool Flatten, typename R, typename U, typename Call>
void settle(const std::shared_ptr<PromiseState<U>>& out, Call&& call) {
    try {
        if constexpr (Flatten && IsPromise<R>::value) {
            R inner = call();
            inner.state()->observe([out](const typename PromiseState<U>::Result& result) { out->resolve(result); });
        } else if constexpr (std::is_void_v<R>) {
            call();
            out->resolve(Unit{});
        } else {
            out->resolve(call());
        }
    } catch (...) {
        out->resolve(std::current_exception());
    }
}

} // namespace detail

// The resolving side of a promise. Copies share the promise; the first fulfil or reject wins.
template <typename T>
class Seal {
public:
    explicit Seal(std::shared_ptr<detail::PromiseState<T>> state) : state_(std::move(state)) {}

    // Each returns false when the promise had already settled.
    bool fulfill(detail::Stored<T> value) const
        requires(!std::is_void_v<T>)
    {
        return state_->resolve(std::move(value));
    }
    bool fulfill() const
        requires std::is_void_v<T>
    {
        return state_->resolve(detail::Unit{});
    }
    bool reject(std::exception_ptr error) const {
        if (!error) {
            error = std::make_exception_ptr(std::invalid_argument("promise rejected without an error"));
        }
        return state_->resolve(std::move(error));
    }
    template <typename E>
        requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
    bool reject(E&& error) const {
        return reject(std::make_exception_ptr(std::forward<E>(error)));
    }

private:
    std::shared_ptr<detail::PromiseState<T>> state_;
};

template <typename T>
class Promise {
public:
    using Value = T;
    using State = detail::PromiseState<T>;
    using Result = typename State::Result;

    // Runs body at once with the resolver; an exception from body rejects the promise.
    explicit Promise(const std::function<void(Seal<T>)>& body) : state_(std::make_shared<State>()) {
        Seal<T> seal(state_);
        try {
            body(seal);
        } catch (...) {
            seal.reject(std::current_exception());
        }
    }
    explicit Promise(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // A pending promise and its resolver.
    static std::pair<Promise, Seal<T>> pending() {
        auto state = std::make_shared<State>();
        return {Promise(state), Seal<T>(state)};
    }
    static Promise resolved(detail::Stored<T> value = detail::Stored<T>{}) {
        auto state = std::make_shared<State>();
        state->resolve(std::move(value));
        return Promise(state);
    }
    static Promise rejected(std::exception_ptr error) {
        auto [promise, seal] = pending();
        seal.reject(std::move(error));
        return promise;
    }
    template <typename E>
        requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
    static Promise rejected(E&& error) {
        return rejected(std::make_exception_ptr(std::forward<E>(error)));
    }

    bool isPending() const { return !state_->snapshot(); }
    bool isFulfilled() const {
        auto result = state_->snapshot();
        return result && result->index() == 0;
    }
    bool isRejected() const {
        auto result = state_->snapshot();
        return result && result->index() == 1;
    }
    // The value once fulfilled (for Promise<void>, an empty marker).
    std::optional<detail::Stored<T>> value() const {
        auto result = state_->snapshot();
        if (!result || result->index() != 0) {
            return std::nullopt;
        }
        return std::get<0>(*result);
    }
    // The error once rejected, else null.
    std::exception_ptr error() const {
        auto result = state_->snapshot();
        return result && result->index() == 1 ? std::get<1>(*result) : nullptr;
    }

    // f(value) -> U or Promise<U>; gives Promise<U>, waiting for a returned promise.
    template <typename F>
    auto then(F f) const {
        return then(DispatchQueue::main(), std::move(f));
    }
    template <typename F>
    auto then(QueuePtr queue, F f) const {
        return chain<true>(std::move(queue), std::move(f));
    }

    // f(value) -> U; gives Promise<U> (a returned promise is not waited for).
    template <typename F>
    auto map(F f) const {
        return map(DispatchQueue::main(), std::move(f));
    }
    template <typename F>
    auto map(QueuePtr queue, F f) const {
        return chain<false>(std::move(queue), std::move(f));
    }

    // f(value) -> void; gives Promise<void>.
    template <typename F>
    Promise<void> done(F f) const {
        return done(DispatchQueue::main(), std::move(f));
    }
    template <typename F>
    Promise<void> done(QueuePtr queue, F f) const {
        static_assert(std::is_void_v<typename detail::CallResultOf<T, F>::type>, "done takes a handler returning void");
        return chain<false>(std::move(queue), std::move(f));
    }

    // f(error) -> T or Promise<T> (nothing for Promise<void>): turns a rejection into a value.
    template <typename F>
    Promise recover(F f) const {
        return recover(DispatchQueue::main(), CatchPolicy::allErrorsExceptCancellation, std::move(f));
    }
    template <typename F>
    Promise recover(QueuePtr queue, F f) const {
        return recover(std::move(queue), CatchPolicy::allErrorsExceptCancellation, std::move(f));
    }
    template <typename F>
    Promise recover(QueuePtr queue, CatchPolicy policy, F f) const {
        using R = std::invoke_result_t<F&, std::exception_ptr>;
        static_assert(std::is_same_v<typename detail::Flattened<R>::type, T>,
                      "recover takes a handler returning the promise's value type or a promise of it");
        auto out = std::make_shared<State>();
        state_->observe([queue, policy, out, f = std::move(f)](const Result& result) mutable {
            if (result.index() == 0 || skips(policy, std::get<1>(result))) {
                out->resolve(result);
                return;
            }
            detail::runOn(queue, [out, f = std::move(f), error = std::get<1>(result)]() mutable {
                detail::settle<true, R>(out, [&]() -> R { return f(error); });
            });
        });
        return Promise(out);
    }

    // f(error) -> void. The promise it gives fulfils once the chain is handled: when this one
    // fulfilled, when f has run, or when the policy left a cancellation alone.
    template <typename F>
    Promise<void> catchError(F f) const {
        return catchError(DispatchQueue::main(), CatchPolicy::allErrorsExceptCancellation, std::move(f));
    }
    template <typename F>
    Promise<void> catchError(QueuePtr queue, F f) const {
        return catchError(std::move(queue), CatchPolicy::allErrorsExceptCancellation, std::move(f));
    }
    template <typename F>
    Promise<void> catchError(QueuePtr queue, CatchPolicy policy, F f) const {
        auto out = std::make_shared<detail::PromiseState<void>>();
        state_->observe([queue, policy, out, f = std::move(f)](const Result& result) mutable {
            if (result.index() == 0 || skips(policy, std::get<1>(result))) {
                out->resolve(detail::Unit{});
                return;
            }
            detail::runOn(queue, [out, f = std::move(f), error = std::get<1>(result)]() mutable {
                detail::settle<false, void>(out, [&] { f(error); });
            });
        });
        return Promise<void>(out);
    }

    // f() runs whatever the outcome; the promise it gives settles like this one afterwards
    // (or with f's error, should f throw).
    template <typename F>
    Promise ensure(F f) const {
        return ensure(DispatchQueue::main(), std::move(f));
    }
    template <typename F>
    Promise ensure(QueuePtr queue, F f) const {
        auto out = std::make_shared<State>();
        state_->observe([queue, out, f = std::move(f)](const Result& result) mutable {
            detail::runOn(queue, [out, f = std::move(f), result]() mutable {
                try {
                    f();
                } catch (...) {
                    out->resolve(std::current_exception());
                    return;
                }
                out->resolve(result);
            });
        });
        return Promise(out);
    }

    const std::shared_ptr<State>& state() const { return state_; }

private:
    static bool skips(CatchPolicy policy, const std::exception_ptr& error) {
        return policy == CatchPolicy::allErrorsExceptCancellation && isCancelled(error);
    }

    template <bool Flatten, typename F>
    auto chain(QueuePtr queue, F f) const {
        using R = typename detail::CallResultOf<T, F>::type;
        using U = std::conditional_t<Flatten, typename detail::Flattened<R>::type, R>;
        auto out = std::make_shared<detail::PromiseState<U>>();
        state_->observe([queue, out, f = std::move(f)](const Result& result) mutable {
            if (result.index() == 1) {
                out->resolve(std::get<1>(result));
                return;
            }
            detail::runOn(queue, [out, f = std::move(f), value = std::get<0>(result)]() mutable {
                detail::settle<Flatten, R>(out, [&]() -> R { return detail::callWith<T>(f, value); });
            });
        });
        return Promise<U>(out);
    }

    std::shared_ptr<State> state_;
};

// Fulfils with every value, in order, once all have fulfilled; rejects with the first rejection.
template <typename T>
auto when(const std::vector<Promise<T>>& promises) {
    using Out = std::conditional_t<std::is_void_v<T>, void, std::vector<detail::Stored<T>>>;
    auto out = std::make_shared<detail::PromiseState<Out>>();
    if (promises.empty()) {
        out->resolve(detail::Stored<Out>{});
        return Promise<Out>(out);
    }
    struct Gather {
        std::mutex mutex;
        std::vector<std::optional<detail::Stored<T>>> values;
        size_t remaining;
    };
    auto gather = std::make_shared<Gather>();
    gather->values.resize(promises.size());
    gather->remaining = promises.size();
    for (size_t i = 0; i < promises.size(); ++i) {
        promises[i].state()->observe([gather, out, i](const typename Promise<T>::Result& result) {
            if (result.index() == 1) {
                out->resolve(std::get<1>(result));
                return;
            }
            std::unique_lock lock(gather->mutex);
            gather->values[i] = std::get<0>(result);
            if (--gather->remaining != 0) {
                return;
            }
            if constexpr (std::is_void_v<T>) {
                lock.unlock();
                out->resolve(detail::Unit{});
            } else {
                std::vector<T> values;
                values.reserve(gather->values.size());
                for (auto& value : gather->values) {
                    values.push_back(std::move(*value));
                }
                lock.unlock();
                out->resolve(std::move(values));
            }
        });
    }
    return Promise<Out>(out);
}

// Fulfils with the values of promises of different types, once all have fulfilled.
template <typename First, typename Second, typename... Rest>
    requires(!std::is_void_v<First> && !std::is_void_v<Second> && (!std::is_void_v<Rest> && ...))
Promise<std::tuple<First, Second, Rest...>> when(const Promise<First>& first, const Promise<Second>& second,
                                                 const Promise<Rest>&... rest) {
    using Tuple = std::tuple<First, Second, Rest...>;
    struct Gather {
        std::mutex mutex;
        std::tuple<std::optional<First>, std::optional<Second>, std::optional<Rest>...> values;
        size_t remaining = 2 + sizeof...(Rest);
    };
    auto out = std::make_shared<detail::PromiseState<Tuple>>();
    auto gather = std::make_shared<Gather>();
    auto watch = [&]<size_t I, typename V>(const Promise<V>& promise) {
        promise.state()->observe([gather, out](const typename Promise<V>::Result& result) {
            if (result.index() == 1) {
                out->resolve(std::get<1>(result));
                return;
            }
            std::unique_lock lock(gather->mutex);
            std::get<I>(gather->values) = std::get<0>(result);
            if (--gather->remaining != 0) {
                return;
            }
            auto values = std::apply([](auto&... value) { return Tuple(std::move(*value)...); }, gather->values);
            lock.unlock();
            out->resolve(std::move(values));
        });
    };
    [&]<size_t... I>(std::index_sequence<I...>, const auto&... promises) {
        (watch.template operator()<I>(promises), ...);
    }(std::index_sequence_for<First, Second, Rest...>{}, first, second, rest...);
    return Promise<Tuple>(out);
}

// Settles like the first of the promises to settle; rejects at once when there are none.
template <typename T>
Promise<T> race(const std::vector<Promise<T>>& promises) {
    auto out = std::make_shared<detail::PromiseState<T>>();
    if (promises.empty()) {
        out->resolve(std::make_exception_ptr(std::invalid_argument("race of no promises")));
    }
    for (const auto& promise : promises) {
        promise.state()->observe([out](const typename Promise<T>::Result& result) { out->resolve(result); });
    }
    return Promise<T>(out);
}

// Fulfils after the delay (on the shared clock), on the given queue.
inline Promise<void> after(Duration delay, const QueuePtr& queue = DispatchQueue::main()) {
    auto out = std::make_shared<detail::PromiseState<void>>();
    queue->asyncAfter(delay, [out] { out->resolve(detail::Unit{}); });
    return Promise<void>(out);
}

} // namespace platform
